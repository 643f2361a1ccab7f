"""Prints every attribute of an i.Scribe options file, one a line, as
"<element path>@<attribute>=<value>", read with xml.etree ("\\" and line
feeds in values written as "\\\\" and "\\n"). Children of
Plugins are numbered ("Plugins/Plugin[1]"). With a scramble key as the
second argument, the Receive password is also decoded and printed as
"password-bytes=<hex of the plain bytes>" and "password-length=<n>".
"""
import re
import sys
import xml.etree.ElementTree as ET


def walk(elem, path, out):
    for name in sorted(elem.attrib):
        value = elem.attrib[name].replace("\\", "\\\\").replace("\n", "\\n")
        out.append("%s@%s=%s" % (path, name, value))
    counts = {}
    for child in elem:
        counts[child.tag] = counts.get(child.tag, 0) + 1
        sub = path + "/" + child.tag
        if elem.tag == "Plugins":
            sub += "[%d]" % counts[child.tag]
        walk(child, sub, out)


def main():
    root = ET.parse(sys.argv[1]).getroot()
    out = []
    walk(root, root.tag, out)
    if len(sys.argv) > 2:
        key = sys.argv[2].encode()
        pw = root.find("Accounts/Account-0/Receive").get("Password")
        m = re.fullmatch(r"binary\((\d+),([0-9a-f]*)\)", pw)
        scrambled = bytes.fromhex(m.group(2))
        plain = bytes(b ^ key[i % len(key)] for i, b in enumerate(scrambled))
        out.append("password-length=%s" % m.group(1))
        out.append("password-bytes=%s" % plain.hex())
    sys.stdout.write("\n".join(out) + "\n")


main()
