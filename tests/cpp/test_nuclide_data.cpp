// Identity tables and the expansion rules that the Python class cannot reach directly.
#include <cmath>
#include <string>
#include <vector>

#include "check.hpp"
#include "materials/composition.hpp"
#include "data/nuclide_data.hpp"

namespace nd = ombrel::nuclide_data;
namespace comp = ombrel::composition;

TEST(nuclide_to_element_rules) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Fe56", "Fe"},      {"Fe", "Fe"},         {"Ag110_m1", "Ag110_m1"}, {"fe56", "fe56"},
        {"Fe056", "Fe"},     {"Fe+56", "Fe+56"},   {"", ""},                 {"Xx12", "Xx"},
        {"U4294967295", "U"}, {"U4294967296", "U4294967296"}, {"U00000000000000000001", "U"},
        {"H1a", "H1a"},      {"1H", "1H"},          {"Og", "Og"},
    };
    for (const auto& [in, out] : cases) {
        if (nd::nuclide_to_element(in) != out) std::printf("  nuclide_to_element(%s)\n", in.c_str());
        CHECK(nd::nuclide_to_element(in) == out);
    }
}

TEST(identity_predicates) {
    CHECK(!nd::is_element_symbol(""));
    CHECK(!nd::is_element_symbol("fe"));
    CHECK(nd::is_element_symbol("Og"));
    CHECK(nd::is_element_symbol("Tc"));
    CHECK(!nd::is_nuclide_name("Fe"));
    CHECK(!nd::is_nuclide_name("Ag110_m1"));
    CHECK(nd::is_nuclide_name("Cm246"));
    CHECK(nd::is_nuclide_name("Co60") && nd::is_nuclide_name("U241"));
    // Element symbol plus a mass number of that element's known nuclides.
    CHECK(nd::looks_like_nuclide_name("C22") && nd::looks_like_nuclide_name("Fe056"));
    CHECK(!nd::looks_like_nuclide_name("C60") && !nd::looks_like_nuclide_name("O2"));
    CHECK(!nd::looks_like_nuclide_name("Xx12") && !nd::looks_like_nuclide_name("Ag110_m1"));
    CHECK(!nd::looks_like_nuclide_name("Fe") && !nd::looks_like_nuclide_name("C99999999999"));
    CHECK(nd::atomic_mass("C12").value() == 12.0);
    CHECK(nd::atomic_mass("Fe57x").error().message() == "unknown nuclide: Fe57x");
    CHECK(nd::natural_abundances("Tc").error().message() == "unknown element: Tc");
    CHECK(nd::natural_abundances("Fe56").error().message() == "unknown element: Fe56");
}

TEST(stated_table_rows) {
    const std::vector<std::pair<const char*, double>> masses{
        {"H1", 1.007825}, {"C12", 12.0}, {"O16", 15.994915}, {"Fe56", 55.934936},
        {"U235", 235.04393}, {"U238", 238.050788}};
    for (const auto& [name, mass] : masses) CHECK(nd::atomic_mass(name).value() == mass);
    using Pairs = std::vector<std::pair<std::string, double>>;
    CHECK(nd::natural_abundances("H").value() == (Pairs{{"H1", 0.999885}, {"H2", 0.000115}}));
    CHECK(nd::natural_abundances("B").value() == (Pairs{{"B10", 0.199}, {"B11", 0.801}}));
    CHECK(nd::natural_abundances("Fe").value() ==
          (Pairs{{"Fe54", 0.05845}, {"Fe56", 0.91754}, {"Fe57", 0.02119}, {"Fe58", 0.00282}}));
    CHECK(nd::natural_abundances("U").value() == (Pairs{{"U234", 5.4e-05}, {"U235", 0.007204}, {"U238", 0.992742}}));
    CHECK(nd::natural_abundances("Be").value() == (Pairs{{"Be9", 1.0}}));
}

// Sizes and orders of the source arrays, and the consistency between them.
TEST(table_shapes) {
    const auto symbols = nd::element_symbols();
    CHECK(symbols.size() == 119);
    CHECK(symbols[0].empty() && symbols[1] == "H" && symbols[26] == "Fe" && symbols[118] == "Og");

    const auto masses = nd::atomic_mass_records();
    CHECK(masses.size() == 1261);
    CHECK(masses.front().name == "H1" && masses.back().name == "Fm257");
    int previous_z = 0, previous_a = 0;
    for (const auto& r : masses) {
        const std::string symbol = nd::nuclide_to_element(r.name);
        int z = 0;
        while (z < 119 && symbols[z] != symbol) ++z;
        const int a = std::stoi(std::string(r.name.substr(symbol.size())));
        CHECK(z < 119);
        CHECK(z > previous_z || (z == previous_z && a > previous_a));
        CHECK(r.mass > a - 1 && r.mass < a + 1);
        CHECK(std::round(r.mass * 1e6) / 1e6 == r.mass);
        previous_z = z;
        previous_a = a;
    }

    const auto naturals = nd::natural_abundance_records();
    CHECK(naturals.size() == 83);
    CHECK(naturals.front().symbol == "H" && naturals.back().symbol == "U");
    for (const auto& e : naturals) {
        double sum = 0.0;
        for (const auto& p : e.nuclides) {
            CHECK(nd::is_nuclide_name(p.nuclide));
            CHECK(nd::nuclide_to_element(p.nuclide) == e.symbol);
            sum += p.fraction;
        }
        CHECK(std::abs(sum - 1.0) < 1e-9);
    }
    for (const char* s : {"Tc", "Pm", "Pa", "Np", "Pu", "Am", "Cm"}) CHECK(!nd::natural_abundances(s).ok());
}

TEST(expansion_of_keys) {
    const auto d = comp::expand_entry("H2").value();  // a nuclide name, never a formula
    CHECK(d.size() == 1 && d[0].first == "H2");
    const auto ch = comp::expand_entry("C13H").value();  // a formula: 13 C and one H
    CHECK(ch.size() == 4 && ch[0].first == "C12" && ch[2].first == "H1");
    CHECK_CLOSE(ch[0].second, 13 * 12.0 * 0.9893, 1e-15);
    const auto fe = comp::expand_element("Fe").value();
    double atomic_weight = 0.0;
    for (const auto& [n, w] : fe) atomic_weight += w;
    CHECK_CLOSE(atomic_weight, 55.845, 1e-4);
    const auto merged = comp::merge_nuclides(comp::expand_entry("CH3CH3").value());
    CHECK(merged.size() == 4);
    CHECK(merged[0].first == "C12" && merged[2].first == "H1");
    CHECK_CLOSE(merged[2].second, 6 * 1.007825 * 0.999885, 1e-15);
    const auto sorted = comp::merge_nuclides({{"H1", 1}, {"Fe56", 2}, {"Ca40", 0}, {"C12", 3}, {"H1", 4}});
    CHECK((sorted == comp::NuclideList{{"C12", 3}, {"Ca40", 0}, {"Fe56", 2}, {"H1", 5}}));
}

TEST(formula_counts) {
    const std::vector<std::pair<const char*, double>> counts{{"O2", 2}, {"O.5", 0.5}, {"O5.", 5}, {"O0", 0}, {"O0.25", 0.25}};
    const double o = comp::expand_element("O").value()[0].second;
    for (const auto& [key, n] : counts) CHECK_CLOSE(comp::expand_entry(key).value()[0].second, n * o, 1e-15);
    CHECK(comp::expand_entry("O.").error().message() == "failed to parse chemical formula: invalid number '.' in 'O.'");
}
