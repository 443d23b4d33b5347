#include "telegram/built_in_dcs.hpp"

#include <arpa/inet.h>

namespace qm::telegram {

using mtproto::storage::DcOption;

#ifdef QM_LOOPBACK_DC_PORT_BASE

std::vector<DcOption> built_in_dc_options() {
    std::vector<DcOption> options;
    for (std::int32_t id = 1; id <= 5; ++id) {
        DcOption option{id};
        option.ipv4.address = {127, 0, 0, 1};
        option.ipv4.port = static_cast<std::uint16_t>(QM_LOOPBACK_DC_PORT_BASE + id);
        options.push_back(option);
    }
    return options;
}

#else

namespace {

DcOption production_dc(std::int32_t id, const char* ipv4, const char* ipv6) {
    DcOption option{id};
    ::inet_pton(AF_INET, ipv4, option.ipv4.address.data());
    ::inet_pton(AF_INET6, ipv6, option.ipv6.address.data());
    option.ipv4.port = option.ipv6.port = 443;
    return option;
}

}  // namespace

std::vector<DcOption> built_in_dc_options() {
    return {
        production_dc(1, "149.154.175.53", "2001:b28:f23d:f001::a"),
        production_dc(2, "149.154.167.41", "2001:67c:4e8:f002::a"),
        production_dc(3, "149.154.175.100", "2001:b28:f23d:f003::a"),
        production_dc(4, "149.154.167.92", "2001:67c:4e8:f004::a"),
        production_dc(5, "91.108.56.104", "2001:b28:f23f:f005::a"),
    };
}

#endif

}  // namespace qm::telegram
