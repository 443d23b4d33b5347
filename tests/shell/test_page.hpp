#pragma once
// The test page (tests/shell/page) as an asset table, built like the front-end's.

#include "config/app_context.hpp"

namespace qm::config {
const AssetTable& test_page_assets();
}
