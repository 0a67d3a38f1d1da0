// A minimal test harness: TEST cases register themselves; CHECK records failures.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ombrel_test {

// One registered case; `name` comes from the stringized TEST argument, so it points to a string
// literal that lives for the whole program.
struct Case {
    const char* name;
    std::function<void()> body;
};

// A function-local static is built on first use, so registrars running during static
// initialization, in any order across files, always find the list constructed.
inline std::vector<Case>& registry() {
    static std::vector<Case> cases;
    return cases;
}

// Shared by every case; each failed CHECK or CHECK_CLOSE adds one, and nothing resets it.
inline int& failures() {
    static int count = 0;
    return count;
}

// TEST creates one as a static object, so each case is appended before main runs.
struct Registrar {
    Registrar(const char* name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};

}  // namespace ombrel_test

// The second level expands macro arguments before pasting.
#define OMBREL_CONCAT_(a, b) a##b
#define OMBREL_CONCAT(a, b) OMBREL_CONCAT_(a, b)
// Declares the function first so the registrar can take its address; the trailing declarator
// starts the definition the user's braces complete.
#define TEST(name)                                                                    \
    static void name();                                                               \
    static ombrel_test::Registrar OMBREL_CONCAT(registrar_, name)(#name, name);       \
    static void name()

// do/while(0) keeps the macro one statement; a failure prints and the case keeps running.
#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond);     \
            ++ombrel_test::failures();                                                \
        }                                                                             \
    } while (0)

// Relative closeness for doubles.
#define CHECK_CLOSE(a, b, rel)                                                        \
    do {                                                                              \
        const double a_ = (a), b_ = (b);                                             \
        const double scale_ = std::abs(b_) > 0 ? std::abs(b_) : 1.0;                  \
        if (!(std::abs(a_ - b_) <= (rel) * scale_)) {                                 \
            std::printf("%s:%d: CHECK_CLOSE failed: %s = %.17g, expected %.17g\n",   \
                        __FILE__, __LINE__, #a, a_, b_);                              \
            ++ombrel_test::failures();                                                \
        }                                                                             \
    } while (0)
