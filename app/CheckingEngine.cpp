#include "app/CheckingEngine.h"

struct CheckingEngine::Impl {};

CheckingEngine::CheckingEngine(GWinApp&, ConfigProfile&, const GString&, NewMailListener*, const GContactList*)
    : impl_(std::make_unique<Impl>()) {}
CheckingEngine::~CheckingEngine() = default;
bool CheckingEngine::Start(GString&) { return true; }
void CheckingEngine::SetAutomatic(bool) {}
void CheckingEngine::CheckNow(const std::vector<GString>&, std::function<void(int, const GString&)> done) {
  if (done) done(0, GString());
}
void CheckingEngine::Stop() {}
