// SPDX-License-Identifier: Apache-2.0
#include "app/inventory.h"

#include <gtest/gtest.h>

#include <string>

#include "app/scratch_site.h"

namespace {

using ShowAction = ScratchSite;

// The queue is asked for as "receipt" while its PPD is Receipt.ppd, so the lookup has to ignore
// letter case and the output has to use the file's spelling.
TEST_F(ShowAction, TellsWhatAPPDHoldsAndItsKeptLength) {
  const std::string path = add_queue("Receipt", fixture("vq-k20-80.ppd"));
  keep("Receipt 120\n");
  const printed run = run_action([&] { return show_queue(where_, "receipt", output_form::text); });
  EXPECT_EQ(run.status, 0) << run.error;
  // Points are 1/72 inch: 72mm * 72 / 25.4 is 204.09 and 200mm gives 566.93, hence 204 567.
  EXPECT_EQ(run.out, "Queue: Receipt (" + path +
                         ")\nModel: VQ-K20 (80mm)\nCustom paper size: 72mm * 200mm (204 567 "
                         "points)\nLongest length: 300mm\nKept length: 120mm\n");
}

TEST_F(ShowAction, EveryPPDAndTheKeptLengthsOfQueuesWithoutOne) {
  add_queue("Receipt", fixture("vq-k20-80.ppd"));
  // A PPD with nothing but its header line: it is listed as unsupported and the status stays 0.
  add_queue("Odd", "*PPD-Adobe: \"4.3\"\n");
  keep("Gone 90\n");
  const printed run = run_action([&] { return show_every_queue(where_, output_form::json); });
  EXPECT_EQ(run.status, 0) << run.error;
  // Each part is looked for on its own, so neither the order of the queues nor the rest of the
  // layout is fixed here.
  for (const std::string& part :
       {"\"ppd_directory\": \"" + where_.ppd_directory + "\"", std::string("\"queue\": \"Odd\""),
        std::string("\"supported\": false"), std::string("\"queue\": \"Receipt\""),
        std::string("\"size\": \"72mm * 200mm\""), std::string("\"queue\": \"Gone\"")}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  }
}

TEST_F(ShowAction, AQueueWithoutAPPDIsThePrinterNameError) {
  const printed run = run_action([&] { return show_queue(where_, "Nope", output_form::text); });
  EXPECT_EQ(run.status, 255);
  // Only the start is compared, because the usage text follows the message.
  EXPECT_TRUE(
      run.error.starts_with("Printer name error(" + where_.ppd_directory + "/Nope.ppd)\nUsage: "))
      << run.error;
}

}  // namespace
