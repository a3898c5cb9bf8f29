// The host names the QUIC feed's TLS session accepts as its server name.
#include "core/src/quic/dns_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyvane {
namespace {

TEST(DnsName, LabelsAsCertificatesNameHosts) {
    const std::string label63(63, 'a');
    const std::string long_name = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');  // 253
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"localhost", true},
        {"alerts.example", true},
        {"alerts.example.", true},
        {"A-1.b_2.Example", true},
        {"xn--bcher-kva.example", true},
        {"1.2.3.4", true},
        {label63 + ".example", true},
        {long_name, true},
        {long_name + ".", true},
        {"", false},
        {".", false},
        {"..", false},
        {".example", false},
        {"alerts..example", false},
        {"alerts.example..", false},
        {"-alerts.example", false},
        {"alerts-.example", false},
        {"alerts.-example", false},
        {std::string(64, 'a') + ".example", false},
        {long_name + "b", false},
        {"alerts example", false},
        {"alerts.example:4433", false},
        {"caf\xc3\xa9.example", false},
        {"[::1]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_dns_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace tallyvane
