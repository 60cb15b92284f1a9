// Gives the abstract source its meta-object (moc runs on the header of a
// source file).
#include "ui/MailboxSource.h"
