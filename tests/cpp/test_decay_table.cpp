// The radionuclide decay table as the core reads it: every record's coded lines decode to
// ascending, distinct energies from 1 keV with positive yields, once and for good.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "check.hpp"
#include "sources/radionuclide.hpp"

namespace rn = ombrel::radionuclide;

TEST(decay_records_decode_to_ordered_lines) {
    const auto records = rn::decay_records();
    CHECK(records.size() == 1252);
    std::size_t lines = 0, without_data = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const rn::DecayRecord& r = records[i];
        if (i > 0) CHECK(records[i - 1].name < r.name);
        const rn::Lines l = rn::lines(r);
        CHECK(l.energies.size() == r.line_count && l.yields.size() == r.line_count);
        for (std::size_t k = 0; k < l.energies.size(); ++k) {
            const bool ok = l.energies[k] >= 1000.0 && (k == 0 || l.energies[k - 1] < l.energies[k]) &&
                            l.yields[k] > 0.0;
            if (!ok) std::printf("  %.*s line %zu\n", static_cast<int>(r.name.size()), r.name.data(), k);
            CHECK(ok);
        }
        for (const rn::DecayBranch& b : r.branches) CHECK(b.daughter < records.size() && b.fraction > 0.0);
        CHECK(r.fissions_per_decay >= 0.0 && r.fissions_per_decay < 1.0);
        if (!r.photon_data) {
            ++without_data;
            CHECK(r.line_count == 0);
        }
        lines += r.line_count;
        // decoded once: a second call gives the same storage
        CHECK(rn::lines(r).energies.data() == l.energies.data());
    }
    CHECK(without_data == 113);
    CHECK(lines > 60000);
}

TEST(decay_record_lines_as_evaluated) {
    const rn::DecayRecord* zr = rn::find("zr89");
    CHECK(zr != nullptr && zr->name == "Zr-89");
    if (!zr) return;
    const rn::Lines l = rn::lines(*zr);
    const auto at = std::find(l.energies.begin(), l.energies.end(), 908960.0);
    CHECK(at != l.energies.end());
    if (at != l.energies.end())
        CHECK_CLOSE(l.yields[static_cast<std::size_t>(at - l.energies.begin())], 0.990408, 1e-12);
    const rn::DecayRecord* cf = rn::find("Cf-252");
    CHECK(cf != nullptr && cf->fissions_per_decay == 0.03092);
}
