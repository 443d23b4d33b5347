#include "shell/web_view_settings.hpp"

#include <webkit2/webkit2.h>

namespace qm::shell {

void configure_web_view_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_javascript(settings, TRUE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace qm::shell
