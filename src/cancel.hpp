// Cancellation of long calculations. The core touches no Python object, so it cannot see a
// Ctrl-C itself: whoever runs a calculation may install a check for the calling thread, and
// long loops poll it through `cancelled()`. A poll costs a clock read; the check itself runs
// at most every 50 ms. Once the check has answered yes, `cancelled()` stays true for the rest
// of the scope and the calculation returns an error as soon as it can (its result is
// discarded by whoever installed the check).
#pragma once

namespace ombrel::cancel {

class Check {
public:
    virtual ~Check() = default;
    // True when the calculation should stop.
    virtual bool requested() = 0;
};

// Installs `check` for the calling thread for its lifetime (nesting restores the outer one).
class Scope {
public:
    explicit Scope(Check& check);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    void* outer_;
};

// Whether the current calculation of this thread is to stop; false without a check.
bool cancelled();

}  // namespace ombrel::cancel
