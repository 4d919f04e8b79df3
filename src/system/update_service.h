// The update service: checks against the release feed (update_check.h), the result record
// (update_result.h), version comparison (update_versions.h) and the verified installation
// (update_install.h).
#pragma once

#include "system/update_check.h"
#include "system/update_install.h"
#include "system/update_result.h"
#include "system/update_versions.h"
