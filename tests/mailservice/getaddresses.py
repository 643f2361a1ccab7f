# Prints, as JSON, the addresses that Python's email.utils.getaddresses
# finds in each argument (empty addresses left out).
import json
import sys
from email.utils import getaddresses

print(json.dumps([[addr for _, addr in getaddresses([text]) if addr] for text in sys.argv[1:]]))
