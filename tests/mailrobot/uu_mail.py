"""Write a received mail that carries a file uuencoded by binascii.

usage: uu_mail.py <file to carry> <mail to write> <header text>
The header text (lines separated by "\n") is followed by an empty line, a
line of body text and the uuencoded file ("begin 644 report.trk" ... "end").
"""
import binascii
import sys

data = open(sys.argv[1], "rb").read()
lines = sys.argv[3].split("\n") + ["", "Positions of the fleet follow.", "",
                                   "begin 644 report.trk"]
for at in range(0, len(data), 45):
    lines.append(binascii.b2a_uu(data[at:at + 45]).decode("ascii").rstrip("\n"))
lines += ["`", "end", ""]
with open(sys.argv[2], "wb") as f:
    f.write("\r\n".join(lines).encode("ascii"))
