# Reads a KML document with xml.etree and prints one line per vessel folder,
# its track and each placemark, so tests can compare what a reader sees.
import sys
import xml.etree.ElementTree as ET

NS = '{http://earth.google.com/kml/2.1}'


def text(node, path):
    found = node.find('/'.join(NS + p for p in path.split('/')))
    return '' if found is None or found.text is None else found.text


root = ET.parse(sys.argv[1]).getroot()
if root.tag != NS + 'kml':
    print('root ' + root.tag)
    sys.exit(1)
top = root.findall(NS + 'Folder')
if len(top) != 1:
    print('top folders %d' % len(top))
    sys.exit(1)
out = []
for folder in top[0].findall(NS + 'Folder'):
    marks = folder.findall(NS + 'Placemark')
    track = marks[0]
    out.append('folder|%s|%s' % (text(folder, 'name'), text(track, 'Style/LineStyle/color')))
    out.append('track|%s|%s' % (text(track, 'name'),
                                ' '.join(text(track, 'LineString/coordinates').split())))
    for m in marks[1:]:
        out.append('|'.join(['pm', text(m, 'name'), text(m, 'Style/IconStyle/scale'),
                             text(m, 'visibility'), text(m, 'description'),
                             text(m, 'Point/coordinates'),
                             text(m, 'Style/IconStyle/Icon/href')]))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
