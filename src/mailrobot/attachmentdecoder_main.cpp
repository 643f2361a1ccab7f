// "pelmo-decode": one decoding of a received mail's attachments, run by the
// gateway as a separate process (see attachmentdecoder.h).
#include "mailrobot/attachmentdecoder.h"

int main(int argc, char** argv) { return CAttachmentDecoder::ProgramMain(argc, argv); }
