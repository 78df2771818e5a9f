// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// The four custom paper entries as a driver writes them: 72 mm wide, 200 mm long.
inline const std::string custom_paper_entries =
    "*PageSize SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): "
    "\"<</PageSize[204 567]/ImagingBBox null>>setpagedevice\"\n"
    "*PageRegion SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): "
    "\"<</PageSize[204 567]/ImagingBBox null>>setpagedevice\"\n"
    "*ImageableArea SELECTPAPERXXMM: \"0 0 204 567\"\n"
    "*PaperDimension SELECTPAPERXXMM: \"204 567\"\n";
