// Socket, path and number helpers with the shapes the mail service and the
// server link are written against.
#pragma once

#include <string>

// Releases the socket library; nothing to do here. Returns 0.
int SocketCleanup();
// The calling thread's last system error number.
int SocketLastError();
// Closes a socket descriptor; 0, or -1 with the error number set.
int CloseSocket(int fd);
// Splits a path into volume (always empty here), folder (no trailing
// separator), name without extension and extension without its dot. Any
// output may be null.
void SplitPath(const std::string& path, std::string* volume, std::string* folder, std::string* name,
               std::string* extension);
// Writes the number in decimal into `buffer` and returns it.
char* IntToString(int value, char* buffer);
// Reverses the characters from `first` to `last`, both included.
void ReverseString(char* first, char* last);
