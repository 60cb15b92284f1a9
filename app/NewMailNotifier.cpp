#include "app/NewMailNotifier.h"

struct NewMailNotifier::Impl {};

NewMailNotifier::NewMailNotifier(GWinApp&, ConfigProfile&) : impl_(std::make_unique<Impl>()) {}
NewMailNotifier::~NewMailNotifier() = default;
void NewMailNotifier::OnNewMail(const ConfigMailbox&, int32_t, int32_t) {}
void NewMailNotifier::SetOpenHandler(std::function<void(const GString&)>) {}
