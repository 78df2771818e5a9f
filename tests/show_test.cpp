// SPDX-License-Identifier: Apache-2.0
// --show, of one queue and of every PPD, as text and JSON; what only
// prints, when it cannot print.

#include <pwd.h>

#include <nlohmann/json.hpp>

#include "tests/end_to_end.h"

using namespace std::string_literals;

// Each test lays out its state on disk first, PPDs through add_queue and the kept list through a
// run or write_file, because the tool reads that state when it starts. It then runs the tool as a
// process, under a chosen user, group or output, and checks exit status, standard output and
// standard error. Text is compared byte for byte, so a change of wording or order shows here; JSON
// is parsed and compared by field. A single queue that cannot be told gives status 255, while the
// same trouble inside the list of queues stays in its entry and leaves status 0.
TEST_F(EndToEnd, ShowTellsTheSizeTheModelAndTheLongestLength) {
  add_queue("Receipt", fixture("vq-k20-80.100mm.ppd"));
  const std::string shown =
      "Queue: Receipt (/etc/cups/ppd/Receipt.ppd)\n"
      "Model: VQ-K20 (80mm)\n"
      "Custom paper size: 72mm * 100mm (204 284 points)\n"
      "Longest length: 300mm\n"
      "Kept length: none\n";
  // getpwnam returns null when there is no such user, and otherwise points into static storage
  // that a later lookup in this process may overwrite. The assertion must come before the ids are
  // read.
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Any user who may read the PPD may see it: here group lp.
  for (const run_options& as :
       {run_options{}, run_options{.uid = nobody->pw_uid, .gid = lp_group()}}) {
    // Both runs must give identical text: the answer does not depend on who asks.
    const tool_result run = run_tool({"--show", "Receipt"}, as);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.out, shown);
    EXPECT_EQ(run.error, "");
  }
  // Only the group differs from the run before, so it was group lp that gave access there.
  const tool_result other =
      run_tool({"--show", "Receipt"}, {.uid = nobody->pw_uid, .gid = nobody->pw_gid});
  EXPECT_EQ(other.status, 255);
  EXPECT_EQ(other.error, "/etc/cups/ppd/Receipt.ppd: Permission denied; reading it needs root\n");
  // Over all queues the same refusal is only a line in the entry, and the run succeeds.
  const tool_result every = run_tool({"--show"}, {.uid = nobody->pw_uid, .gid = nobody->pw_gid});
  EXPECT_EQ(every.status, 0) << every.error;
  EXPECT_NE(every.out.find("\nNot set here: /etc/cups/ppd/Receipt.ppd: Permission denied; reading "
                           "it needs root\n"),
            std::string::npos)
      << every.out;

  // Each case below makes a single edit to this accepted PPD, so the message can only come from
  // that edit.
  const std::string good = fixture("vq-k20-80.ppd");
  const struct {
    std::string ppd;
    std::string error;
  } refusals[] = {
      {remove_line(good, "*MaxMediaHeight:"),
       "*MaxMediaHeight cannot detected from the PPD file\n"},
      {remove_line(good, "*ModelName:"), "*ModelName cannot be detected from the PPD file\n"},
      {replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99\""),
       "This ModelName(VQ-K99) is not supported\n"},
      {remove_line(good, "*PageRegion SELECTPAPERXXMM/"),
       "The format of *PageRegion is different\n"},
      {remove_line(good, "*PaperDimension SELECTPAPERXXMM:"),
       "The format of *PaperDimension is different\n"},
  };
  for (const auto& c : refusals) {
    // The cases share one queue name, so each PPD has to take the place of the one before.
    add_queue("Q", c.ppd);
    const tool_result run = run_tool({"--show", "Q"});
    EXPECT_EQ(run.status, 255);
    // In text form a refusal leaves standard output empty, with no half-told queue; with --json a
    // document is still printed.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.error, c.error);
  }
  // Followed by the usage of --show, which takes no length.
  const tool_result missing = run_tool({"--show", "Nope"});
  EXPECT_EQ(missing.error,
            "Printer name error(/etc/cups/ppd/Nope.ppd)\n"
            "Usage: zor_set_custompage --show [--json] [CUPS PrinterName]\n"
            "    [CUPS PrinterName] : PPD FileName\n"
            "                         see /etc/cups/ppd directory\n");
}

// What reads JSON gets JSON, a failure too: the queue as far as it could be
// told, with the error, and the failure status. A PPD that could not be
// read is not said to be unsupported: that is unknown.
TEST_F(EndToEnd, ShowAsJsonFailsWithADocument) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  add_queue("Receipt", fixture("vq-k20-80.ppd"), 0600);  // root's alone
  add_queue("Odd", replace_first(fixture("vq-k20-80.ppd"), "\"VQ-K20 (80mm)\"", "\"VQ-K99\""));
  const struct {
    const char* name;
    // The queue name must stay third, since args[2] is what the document's queue field is compared
    // with.
    std::vector<std::string> args;
    run_options as;
    // Held as JSON because it has three values: true, false, and null for a PPD that was not read.
    nlohmann::json supported;
    // Kept without a newline, as the document holds it; standard error ends it with one.
    std::string error;
  } cases[] = {
      {"no such queue",
       {"--show", "--json", "Nope"},
       {},
       nullptr,
       "Printer name error(/etc/cups/ppd/Nope.ppd)"},
      {"a PPD this user may not read",
       {"--show", "--json", "Receipt"},
       {.uid = nobody->pw_uid, .gid = nobody->pw_gid},
       nullptr,
       "/etc/cups/ppd/Receipt.ppd: Permission denied; reading it needs root"},
      {"a model a run refuses",
       {"--show", "--json", "Odd"},
       {},
       false,
       "This ModelName(VQ-K99) is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tool_result run = run_tool(c.args, c.as);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.error, c.error + "\n") << "the message alone, with no usage text";
    // With exceptions off, bad JSON yields a discarded value instead of a throw. The assertion
    // after it must stop the case, since indexing a discarded value throws.
    const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc["queue"], c.args[2]);
    EXPECT_EQ(doc["supported"], c.supported);
    // For a single queue the queue's object is the whole document, so its own problem and the
    // error of the run stand side by side with the same text.
    EXPECT_EQ(doc["problem"], c.error);
    EXPECT_EQ(doc["error"], c.error);
  }
  // In group lp, the user may read Odd, not Receipt.
  const nlohmann::json every = nlohmann::json::parse(
      run_tool({"--show", "--json"}, {.uid = nobody->pw_uid, .gid = lp_group()}).out);
  // Entries are ordered by name, not by when they were added: Receipt was added first, yet Odd is
  // 0 and Receipt is 1.
  EXPECT_TRUE(every["queues"][1]["supported"].is_null()) << every["queues"][1];
  EXPECT_EQ(every["queues"][0]["supported"], false) << every["queues"][0];
}

// Without a queue, --show lists every PPD, and says why it would not set
// the ones it would refuse; --json gives the same as one valid document.
TEST_F(EndToEnd, ShowWithoutAQueueListsEveryPpd) {
  const std::string good = fixture("vq-k20-80.ppd");
  add_queue("Receipt", good);
  add_queue("Label", fixture("vq-k20-80.100mm.ppd"));
  // The model name holds a backslash, the control byte 0x01 and 0xff, which is never valid in
  // UTF-8. Text output passes them on raw; JSON must escape the first two and replace the last.
  add_queue("Odd", replace_first(good, "\"VQ-K20 (80mm)\"", "\"VQ-K99 \\x\x01\xff\""));
  add_queue("NoSize", remove_line(good, "*PaperDimension SELECTPAPERXXMM:"));
  add_queue("We\"ird\x01\xfe", good);
  // Neither this file nor the hidden one may be listed: the first lacks the .ppd ending, the
  // second starts with a dot. The count of five queues below depends on it.
  write_file(ppd_dir + "/notes.txt", "not a PPD");
  write_file(ppd_dir + "/.hidden.ppd", "not a queue");
  // This real run both sets the PPD to 120mm and records the length, which is why Receipt alone
  // shows a kept length below.
  ASSERT_EQ(run_tool({"Receipt", "120"}).status, 0);
  // The list is rewritten with what it holds now plus one line, so this must follow the run above
  // or Receipt's entry would be lost.
  write_file(kept_path, kept_now() + "Gone 80\n");

  const tool_result text = run_tool({"--show"});
  EXPECT_EQ(text.status, 0) << text.error;
  EXPECT_EQ(text.error, "");
  // Label is 100mm from its fixture, not from a run, so nothing is kept for it. Gone has no PPD to
  // be listed under and comes last on its own line.
  EXPECT_EQ(text.out,
            "Queue: Label (/etc/cups/ppd/Label.ppd)\n"
            "Model: VQ-K20 (80mm)\n"
            "Custom paper size: 72mm * 100mm (204 284 points)\n"
            "Longest length: 300mm\n"
            "Kept length: none\n"
            "\n"
            "Queue: NoSize (/etc/cups/ppd/NoSize.ppd)\n"
            "Not set here: The format of *PaperDimension is different\n"
            "\n"
            "Queue: Odd (/etc/cups/ppd/Odd.ppd)\n"
            "Not set here: This ModelName(VQ-K99 \\x\x01\xff) is not supported\n"
            "\n"
            "Queue: Receipt (/etc/cups/ppd/Receipt.ppd)\n"
            "Model: VQ-K20 (80mm)\n"
            "Custom paper size: 72mm * 120mm (204 340 points)\n"
            "Longest length: 300mm\n"
            "Kept length: 120mm\n"
            "\n"
            "Queue: We\"ird\x01\xfe (/etc/cups/ppd/We\"ird\x01\xfe.ppd)\n"
            "Model: VQ-K20 (80mm)\n"
            "Custom paper size: 72mm * 200mm (204 567 points)\n"
            "Longest length: 300mm\n"
            "Kept length: none\n"
            "\n"
            "Kept length of Gone, which has no PPD: 80mm\n");

  const tool_result json_run = run_tool({"--show", "--json"});
  EXPECT_EQ(json_run.status, 0) << json_run.error;
  // The parser rejects raw control characters and invalid UTF-8, so this fails if the bytes of Odd
  // or of the last queue were printed as they are.
  ASSERT_TRUE(nlohmann::json::accept(json_run.out)) << json_run.out;
  const nlohmann::json doc = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(doc["ppd_directory"], "/etc/cups/ppd");
  // Asserted, not just expected, because the fixed indices below need all five entries.
  ASSERT_EQ(doc["queues"].size(), 5u);
  // On a const document, [] requires the key to exist. A field with nothing to tell is therefore
  // checked as a null that is present, not as a missing key.
  const nlohmann::json& receipt = doc["queues"][3];
  EXPECT_EQ(receipt["queue"], "Receipt");
  EXPECT_EQ(receipt["model"], "VQ-K20 (80mm)");
  EXPECT_EQ(receipt["supported"], true);
  EXPECT_TRUE(receipt["problem"].is_null());
  EXPECT_TRUE(receipt["kept_problem"].is_null());
  EXPECT_EQ(receipt["size"], "72mm * 120mm");
  for (const auto& [key, value] :
       std::initializer_list<std::pair<const char*, int>>{{"width_mm", 72},
                                                          {"length_mm", 120},
                                                          {"width_points", 204},
                                                          {"length_points", 340},
                                                          {"longest_length_mm", 300},
                                                          {"kept_length_mm", 120}}) {
    // Checked apart from the value, because nlohmann compares numbers across types and 120.0 would
    // equal 120. The points follow from the millimetres: 120 / 25.4 * 72 is 340.2, given as 340.
    EXPECT_TRUE(receipt[key].is_number_integer()) << key;
    EXPECT_EQ(receipt[key], value) << key;
  }
  const nlohmann::json& odd = doc["queues"][2];
  EXPECT_EQ(odd["supported"], false);
  // Byte 0x01 survives because JSON can escape it; only 0xff becomes the replacement character.
  EXPECT_EQ(odd["model"], "VQ-K99 \\x\x01" + replacement_character);
  EXPECT_EQ(odd["problem"],
            "This ModelName(VQ-K99 \\x\x01" + replacement_character + ") is not supported");
  EXPECT_TRUE(odd["length_mm"].is_null());
  EXPECT_EQ(doc["queues"][4]["queue"], "We\"ird\x01" + replacement_character);
  // The kept list is given whole and in its own order, including Gone, which has no entry among
  // the queues.
  EXPECT_EQ(doc["kept"], nlohmann::json::parse(R"([{"queue": "Receipt", "length_mm": 120},
                                                  {"queue": "Gone", "length_mm": 80}])"));
  EXPECT_TRUE(doc["kept_error"].is_null());

  // The options work in either order, and the queue is found whatever the case of its name.
  const tool_result one = run_tool({"--json", "--show", "RECEIPT"});
  EXPECT_EQ(one.status, 0);
  // Equal as a whole: the queue is named as its PPD spells it, not as it was typed, and a success
  // adds no error field.
  EXPECT_EQ(nlohmann::json::parse(one.out), receipt);
  const tool_result refused = run_tool({"--show", "--json", "Odd"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(nlohmann::json::parse(refused.out)["error"], odd["problem"]);
  // Standard error carries the raw 0xff, while the document for the same failure holds the
  // replacement character.
  EXPECT_EQ(refused.error, "This ModelName(VQ-K99 \\x\x01\xff) is not supported\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--json"},
                                               {"--json", "Receipt", "100"},
                                               {"--show", "--json", "--json"},
                                               {"--dry-run", "--json", "Receipt", "100"}}) {
    // --json is accepted only beside --show and only once; otherwise the general usage follows,
    // not that of --show.
    EXPECT_EQ(run_tool(args).error, "Argument error\n" + usage) << args[0];
  }
}

// A PPD whose name is too long to form a path with is listed under its name,
// with the message a run gives.
TEST_F(EndToEnd, ShowListsAPpdWithALongNameUnderItsName) {
  // With .ppd this makes 255 bytes, the longest file name Linux allows, so the file can exist
  // although its path is too long for the tool.
  const std::string name(251, 'L');
  add_queue(name, fixture("vq-k20-80.ppd"));
  const std::string path = ppd_dir + "/" + name + ".ppd";
  const tool_result every = run_tool({"--show"});
  EXPECT_EQ(every.status, 0);
  // The path is 14 + 251 + 4 = 269 characters. The heading gives it whole, while the message holds
  // the first 268 and so loses the final letter.
  EXPECT_EQ(every.out, "Queue: " + name + " (" + path + ")\nNot set here: Printer name error(" +
                           path.substr(0, 268) + ")\n");
  const nlohmann::json doc = nlohmann::json::parse(run_tool({"--show", "--json"}).out);
  EXPECT_EQ(doc["queues"][0]["queue"], name);
  EXPECT_EQ(doc["queues"][0]["ppd"], path);
}

// A list that cannot be read leaves the kept length unknown, and says why.
TEST_F(EndToEnd, ShowSaysWhyTheKeptLengthIsUnknown) {
  add_queue("Q", fixture("vq-k20-80.ppd"));
  // A directory in the list's place cannot be read as a file by root either, whom file modes would
  // not stop.
  ASSERT_EQ(::mkdir(kept_path.c_str(), 0755), 0);
  const tool_result text = run_tool({"--show", "Q"});
  // The PPD itself could be told, so an unknown kept length does not fail the run.
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(
      text.out.ends_with("\nKept length: unknown (" + kept_path + ": not a regular file)\n"))
      << text.out;
  const nlohmann::json doc = nlohmann::json::parse(run_tool({"--show", "--json", "Q"}).out);
  EXPECT_TRUE(doc["kept_length_mm"].is_null());
  EXPECT_EQ(doc["kept_error"], kept_path + ": not a regular file");
}

// A queue made again for a shorter model refuses its kept length, which
// every pass would then say: --show says it beside the length.
TEST_F(EndToEnd, ShowFlagsAKeptLengthThePpdRefuses) {
  add_queue("Kitchen", fixture("vq-k20-80.ppd"));
  // Written directly because the PPD allows at most 300mm, so a run would refuse to set 500.
  write_file(kept_path, kept_header + "Kitchen 500\n");
  const std::string error = "Paper length error (0 < height_value <= 300)";
  const tool_result text = run_tool({"--show", "Kitchen"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(text.out.ends_with("\nKept length: 500mm (not set here: " + error + ")\n"))
      << text.out;
  const nlohmann::json one = nlohmann::json::parse(run_tool({"--show", "--json", "Kitchen"}).out);
  EXPECT_EQ(one["kept_length_mm"], 500);
  EXPECT_EQ(one["kept_problem"], error);
  // The PPD is still usable, so the refusal of the kept length stays out of this field.
  EXPECT_TRUE(one["problem"].is_null());
  const nlohmann::json every = nlohmann::json::parse(run_tool({"--show", "--json"}).out);
  EXPECT_EQ(every["queues"][0]["kept_problem"], error);
}

// Any user may ask, and a member of lpadmin may upload a PPD of any size:
// --show reads none past its bound, and says why it is not set.
TEST_F(EndToEnd, ShowReadsNoPpdPastItsBound) {
  add_queue("Huge", fixture("vq-k20-80.ppd"));
  const std::string path = ppd_dir + "/Huge.ppd";
  // Growing a file with truncate keeps its start and fills the rest with zero bytes, so the PPD's
  // lines are still there to be read. The bound is inclusive: 8388608 bytes pass and 8388609 do
  // not.
  ASSERT_EQ(::truncate(path.c_str(), 8 << 20), 0);  // as large as it may be: read
  EXPECT_EQ(run_tool({"--show", "Huge"}).status, 0);
  ASSERT_EQ(::truncate(path.c_str(), (8 << 20) + 1), 0);
  const tool_result one = run_tool({"--show", "Huge"});
  EXPECT_EQ(one.status, 255);
  EXPECT_EQ(one.error, "The PPD is larger than 8 MiB, more than --show reads\n");
  const nlohmann::json every = nlohmann::json::parse(run_tool({"--show", "--json"}).out);
  // In the list, the same message becomes the problem of this entry, and the document is still
  // printed.
  EXPECT_EQ(every["queues"][0]["problem"], "The PPD is larger than 8 MiB, more than --show reads");
}

// An empty directory is a valid answer with status 0; only a directory that cannot be read fails
// the run. The first calls rely on no queue having been added.
TEST_F(EndToEnd, ShowWithoutAQueueFailsOnlyWhenTheDirectoryCannotBeRead) {
  const tool_result empty = run_tool({"--show"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No PPD in /etc/cups/ppd\n");
  EXPECT_EQ(nlohmann::json::parse(run_tool({"--show", "--json"}).out)["queues"].size(), 0u);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Mode 0700 shuts out the unprivileged user. It is put back straight after the run, before the
  // results are checked, so that a failed check does not leave the directory closed.
  ASSERT_EQ(::chmod(ppd_dir.c_str(), 0700), 0);
  const tool_result refused = run_tool({"--show"}, {.uid = nobody->pw_uid, .gid = nobody->pw_gid});
  ASSERT_EQ(::chmod(ppd_dir.c_str(), 0755), 0);
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.error, "The PPDs could not be listed: /etc/cups/ppd: Permission denied\n");
  ASSERT_EQ(::chmod(ppd_dir.c_str(), 0700), 0);
  const tool_result as_json =
      run_tool({"--show", "--json"}, {.uid = nobody->pw_uid, .gid = nobody->pw_gid});
  ASSERT_EQ(::chmod(ppd_dir.c_str(), 0755), 0);
  EXPECT_EQ(as_json.status, 255);
  const nlohmann::json doc = nlohmann::json::parse(as_json.out, nullptr, false);
  EXPECT_EQ(doc["error"], "The PPDs could not be listed: /etc/cups/ppd: Permission denied");
  // Null, not the empty list given above for a directory without PPDs: the queues are unknown, not
  // absent.
  EXPECT_TRUE(doc["queues"].is_null());
}

// What only prints has failed when it cannot print.
TEST_F(EndToEnd, OutputThatCannotBeWrittenFailsWhatOnlyPrints) {
  add_queue("Q", fixture("vq-k20-80.ppd"));
  // None of these calls changes a queue, so printing is their whole work and losing the output
  // means failure.
  const std::vector<std::vector<std::string>> calls = {
      {"--show", "Q"},           {"--show"}, {"--show", "--json"}, {"--show", "--json", "Q"},
      {"--dry-run", "Q", "120"}, {"--help"}, {"--version"}};
  // Writes to /dev/full fail with ENOSPC, and writes to a pipe without a reader with EPIPE. The
  // second would by default kill the process through SIGPIPE, but the tool must live on to report
  // it and exit with 255.
  const struct {
    const char* name;
    run_options options;
    std::string error;
  } outputs[] = {
      {"a full disk",
       {.out = run_options::output::to_file, .out_path = "/dev/full"},
       "No space left on device"},
      {"a closed pipe", {.out = run_options::output::broken_pipe}, "Broken pipe"},
  };
  for (const auto& output : outputs) {
    for (const auto& args : calls) {
      SCOPED_TRACE(std::string(output.name) + ": " + args[0] +
                   (args.size() > 1 ? " " + args[1] : ""));
      const tool_result run = run_tool(args, output.options);
      EXPECT_EQ(run.status, 255);
      EXPECT_EQ(run.error, "Standard output could not be written: " + output.error + "\n");
    }
  }
  // Checked after all the runs: the dry run for 120mm must leave the PPD exactly as it was added,
  // even when its output fails.
  EXPECT_EQ(read_file(ppd_dir + "/Q.ppd"), fixture("vq-k20-80.ppd"));
}
