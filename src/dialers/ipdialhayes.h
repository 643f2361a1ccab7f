// The dialer of an AT modem server on the network: the base class's chat
// scripts with the connection type's dial and hang-up chats.
#pragma once

#include "dialers/ipdialbase.h"

class CIPDialHayes : public CIPDialBase {
public:
    explicit CIPDialHayes(CIPDialOwner* owner) : CIPDialBase(owner) {}
};
