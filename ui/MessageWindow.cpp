#include "ui/MessageWindow.h"

MessageWindow::MessageWindow(const QString&, QWidget* parent) : QMainWindow(parent) {}
MessageWindow::~MessageWindow() = default;
