// The serial devices of the machine, for the port choices of the GPS
// settings: serial ports a receiver can be attached to, and the
// pseudo-terminals a serial repeater can use. `root` is the file-system root
// they are looked up under ("/" on a real machine; tests give a fake tree);
// the paths listed are the device paths as seen from that root.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

// Appends "/dev/<name>" for every "/sys/class/tty/<name>" that has a
// "device" entry (a real port, not a virtual console), sorted by name. The
// list is not emptied first.
void ListSerialPorts(std::vector<wxString>& list, const std::string& root = "/");

// Empties the list, then adds the existing "/dev/ttyp0" to "/dev/ttypf",
// then the existing "/dev/pts/<n>" in numeric order.
void ListPseudoTerminals(std::vector<wxString>& list, const std::string& root = "/");
