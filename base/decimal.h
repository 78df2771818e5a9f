// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// value as printf's "%.1f" gives it in the C locale, whatever the locale:
// the PPD format wants a '.'. For finite values below 1e17, far more than a
// page's points or a wait's seconds.
std::string fixed_one_decimal(double value);
