#include "ui/MessageListPane.h"

#include "ui/MailboxSource.h"

MessageListPane::MessageListPane(MailboxSource& source, QWidget* parent) : QWidget(parent), source_(source) {}
MessageListPane::~MessageListPane() = default;
