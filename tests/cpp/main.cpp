#include <cstdio>

#include "check.hpp"

int main() {
    for (const auto& c : ombrel_test::registry()) {
        const int before = ombrel_test::failures();
        c.body();
        std::printf("%s %s\n", ombrel_test::failures() == before ? "ok  " : "FAIL", c.name);
    }
    std::printf("%d failure(s)\n", ombrel_test::failures());
    return ombrel_test::failures() == 0 ? 0 : 1;
}
