#include "cancel.hpp"

#include <chrono>

namespace ombrel::cancel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInterval = std::chrono::milliseconds(50);

struct Installed {
    Check* check = nullptr;
    Clock::time_point next{};
    bool stopped = false;
};

thread_local Installed* current = nullptr;

}  // namespace

Scope::Scope(Check& check) : outer_(current) { current = new Installed{&check, Clock::now() + kInterval, false}; }

Scope::~Scope() {
    delete current;
    current = static_cast<Installed*>(outer_);
}

bool cancelled() {
    Installed* at = current;
    if (at == nullptr) return false;
    if (at->stopped) return true;
    const Clock::time_point now = Clock::now();
    if (now < at->next) return false;
    at->stopped = at->check->requested();
    at->next = Clock::now() + kInterval;
    return at->stopped;
}

}  // namespace ombrel::cancel
