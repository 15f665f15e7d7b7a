/*
 * Tests ArrangementBuilder, which reads FASTA-like barcode files and INI-style arrangement files
 * into arrangements and a barcode map. ReadArrangementsFile expands printf index patterns over
 * first_index..last_index for each section and returns the loading settings.
 * LoadArrangementsAndBarcodesPerFile adds the barcode file, forward and reverse-complement copies,
 * _FWD/_REV suffixes and var1/var2 variants, then checks that every named barcode exists and holds
 * only A, C, G and T. LoadArrangementsAndBarcodes does this for a whitespace-separated list of
 * files under one directory, with earlier files' barcodes winning.
 */
#include "barcoding/arrangement_builder.h"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <functional>
#include <stdexcept>

#include "barcoding/barcode_files.h"
#include "error_of.h"

using Barcoding::Arrangement;
using Barcoding::ArrangementBuilder;

namespace {

// Records are split over lines, hold spaces, or start with ';' instead of '>': BC01 reads AAAACCC,
// BC02 GGTT and BC03 ACGTA.
const char* const kBarcodes = ">BC01\nAAAAC\nCC\n>BC02\nGG T T\n;BC03\nACGTA\n";

}  // namespace

TEST(ArrangementBuilder, BarcodeFileJoinsLinesAndDropsBlanks) {
    BarcodeFiles files;
    // The blank line inside BC01 and the space and tab inside BC02's first record are dropped
    // before the later BC02 record replaces it.
    const auto map = ArrangementBuilder::ReadBarcodesFile(
        files.Write("bc.fasta", "AAAA\n>BC01\nAAAAC\n\nCC\n>BC02\nGG T\tT\n;BC03\n>BC04\nACGT\n>BC02\nCCCC\n"));
    // Lines before the first record and records without bases give nothing;
    // a later record of the same name replaces the earlier one.
    const Barcoding::BarcodeMap expected{{"BC01", "AAAACCC"}, {"BC02", "CCCC"}, {"BC04", "ACGT"}};
    EXPECT_EQ(map, expected);
}

TEST(ArrangementBuilder, BarcodeLettersAreCheckedWhereAnArrangementNamesThem) {
    BarcodeFiles files;
    // A path in the directory that was never written.
    const std::string missing = (files.dir / "nope.fasta").string();
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::ReadBarcodesFile(missing); }),
              "Could not open barcode file " + missing);
    const std::string options = "[loading_options]\nbarcodes_filename = bad.fasta\n";
    // 'N', lowercase letters and '-' each lie outside A, C, G and T.
    for (const char* bases : {"ACGN", "acgt", "AC-G"}) {
        SCOPED_TRACE(bases);
        // BC07 carries the bad letters while BC01 is valid.
        const std::string path = files.Write("bad.fasta", std::string(">BC01\nACGT\n>BC07\n") + bases + "\n");
        // Kept as written; a barcode that no arrangement names is never aligned.
        EXPECT_EQ(ArrangementBuilder::ReadBarcodesFile(path).at("BC07"), bases);
        // Section A names only BC01, so loading succeeds even though BC07 could not be aligned.
        const std::string unnamed = files.Write("unnamed.cfg", options + "[A]\nbarcode1 = BC01\nbarcode2 = BC01\n");
        const auto loaded = ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(unnamed);
        EXPECT_EQ(loaded.second.at("BC07_FWD"), bases);
        // One section, doubled into var1 and var2 by the default flags.
        EXPECT_EQ(loaded.first.size(), 2u);
        // Named, also only as the rear barcode (aligned reverse-complemented)
        // or without the _FWD and _REV copies, it is refused.
        const std::string letter(1, bases[std::string(bases).find_first_not_of("ACGT")]);
        // BC07 is named once as both barcodes and once as barcode2 only, first under the default
        // flags and then with all three flags off.
        for (const std::string section : {"[B]\nbarcode1 = BC01\nbarcode2 = BC07\n", "[B]\nbarcode2 = BC07\n"}) {
            for (const std::string copies : {"", "double_barcodes_revcmpl = false\ndouble_variants_frontrear = false\n"
                                                 "append_indicator_fwdbwd = false\n"}) {
                const std::string named = files.Write("named.cfg", options + copies + section);
                EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(named); }),
                          "Barcode 'BC07' in barcode file " + path + " contains the letter '" + letter +
                              "'; only A, C, G and T are allowed in a barcode that an arrangement names, and "
                              "arrangement section 'B' of arrangement file " + named + " names it.");
            }
        }
    }
    // A later arrangement file's arrangement aligns the bases an earlier
    // file's barcode file gave that name.
    files.Write("first.fasta", ">BC07\nACGN\n");
    files.Write("second.fasta", ">BC07\nACGT\n");
    files.Write("first.cfg", "[loading_options]\nbarcodes_filename = first.fasta\n");
    // first.cfg names no barcode, so its own file's letters are never checked, yet its BC07 bases
    // still enter the map.
    const std::string second =
        files.Write("second.cfg", "[loading_options]\nbarcodes_filename = second.fasta\n[C]\nbarcode1 = BC07\n");
    // Loaded first, first.cfg's ACGN is what C's BC07_FWD takes, so the letter check fails while
    // second.cfg is loaded.
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodes("first.cfg second.cfg", files.dir.string()); }),
              "Barcode 'BC07_FWD', named by arrangement 'C_var1' of arrangement file " + second +
                  ", takes its bases from an earlier arrangement file's barcode file, where they hold the letter 'N'; "
                  "only A, C, G and T can be aligned.");
    // In this order, second.fasta's ACGT comes first and first.cfg names nothing, so loading
    // succeeds.
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodes("second.cfg first.cfg", files.dir.string()); }),
              "");
}

TEST(ArrangementBuilder, IndexRangesExpandPatterns) {
    BarcodeFiles files;
    // A ranged section gives one arrangement per index, and %% in normalised_id becomes a single
    // %. ZERO and MAX show that 0 and 2147483647 are usable indices.
    const std::string path =
        files.Write("arr.cfg",
                    "[loading_options]\nbarcodes_filename = bc.fasta\n"
                    "[TVQ_BC%02i]\nkit = TVQ\nbarcode1 = BC%02i\nbarcode2 = BC%i\n"
                    "normalised_id = bc%03d%%\nfirst_index = 11\nlast_index = 12\n"
                    "[OTH_BC%02i]\nkit = OTH\nbarcode1 = BC%02i\nfirst_index = 12\nlast_index = 12\n"
                    "[ZERO_%i]\nfirst_index = 0\nlast_index = 0\n"
                    "[MAX_%i]\nfirst_index = 2147483647\nlast_index = 2147483647\n"
                    "[plain]\nscoring_function = ADD\n");
    // ReadArrangementsFile neither doubles arrangements nor suffixes names: variant is empty and
    // barcode1 carries no _FWD.
    const auto [arrangements, settings] = ArrangementBuilder::ReadArrangementsFile(path);
    EXPECT_EQ(settings.barcodes_filename, "bc.fasta");
    // The three doubling flags default to true when the file leaves them out.
    EXPECT_TRUE(settings.double_barcodes_revcmpl && settings.double_variants_frontrear &&
                settings.append_indicator_fwdbwd);
    ASSERT_EQ(arrangements.size(), 6u);
    struct Row {
        const char *id, *normalised, *kit, *b1, *b2;
    };
    // Sections without normalised_id take their id; a missing kit or barcode reads as an empty
    // string.
    const Row expected[] = {{"TVQ_BC11", "bc011%", "TVQ", "BC11", "BC11"},
                            {"TVQ_BC12A", "bc012%a", "TVQ", "BC12A", "BC12A"},
                            {"OTH_BC12", "OTH_BC12", "OTH", "BC12", ""},
                            {"ZERO_0", "ZERO_0", "", "", ""},
                            {"MAX_2147483647", "MAX_2147483647", "", "", ""},
                            {"plain", "plain", "", "", ""}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(arrangements[i].id, expected[i].id);
        EXPECT_EQ(arrangements[i].normalised_id, expected[i].normalised);
        EXPECT_EQ(arrangements[i].kit, expected[i].kit);
        EXPECT_EQ(arrangements[i].barcode1, expected[i].b1);
        EXPECT_EQ(arrangements[i].barcode2, expected[i].b2);
        EXPECT_EQ(arrangements[i].variant, "");
    }
    // scoring_function is carried through for a section with no range.
    EXPECT_EQ(arrangements[5].scoring_function, "ADD");
}

TEST(ArrangementBuilder, SectionsWithoutAnIndexRangeStandForTheirTemplateOnce) {
    // A missing key or one that is not an int reads as -1; without both ends
    // at least 0 and in order, the values are taken literally.
    BarcodeFiles files;
    // Each key set leaves the section without a range: no keys, negative ends, a single end, a
    // non-int or empty value, a value beyond int, or last below first.
    const char* const keys[] = {
        "",
        "first_index = -1\nlast_index = -1\n",
        "first_index = 3\n",
        "last_index = 3\n",
        "first_index = none\nlast_index = 4\n",
        "first_index = 1.0\nlast_index = 4\n",
        "first_index =\nlast_index = 4\n",
        "first_index = 1\nlast_index = 99999999999\n",
        "first_index = -1\nlast_index = 2\n",
        "first_index = 3\nlast_index = 1\n",
    };
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        // The values hold %02i, %s and %%%d, which any printf pass would change, so the equalities
        // below show that none was made.
        const std::string path = files.Write(
            "arr.cfg", std::string("[loading_options]\nbarcodes_filename = bc.fasta\n"
                                   "[BC%02i]\nnormalised_id = N%s\nbarcode1 = BC%02i\nbarcode2 = %%%d\n") +
                           k);
        const auto arrangements = ArrangementBuilder::ReadArrangementsFile(path).first;
        // One arrangement, not one per index.
        ASSERT_EQ(arrangements.size(), 1u);
        EXPECT_EQ(arrangements[0].id, "BC%02i");
        EXPECT_EQ(arrangements[0].normalised_id, "N%s");
        EXPECT_EQ(arrangements[0].barcode1, "BC%02i");
        EXPECT_EQ(arrangements[0].barcode2, "%%%d");
    }
}

TEST(ArrangementBuilder, AMissingBarcodeNamesItsSectionAndWhyItsRangeWasNotUsed) {
    BarcodeFiles files;
    files.Write("bc.fasta", ">BC01\nACGT\n>BC02\nACGG\n>BC03\nACCC\n");
    // The reason each key set gave no range is appended to the missing-barcode error.
    const std::string noRange = "whose values were taken literally (no printf expansion) because first_index and "
                                "last_index give no index range: ";
    // bc.fasta holds BC01 to BC03, so the range 1..2147483647 fails at index 4 on BC04_FWD instead
    // of first expanding two billion indices.
    const std::pair<const char*, std::string> cases[] = {
        {"first_index = -1\nlast_index = -1\n", noRange + "first_index = -1 is below 0."},
        {"first_index = 1\n", noRange + "last_index is not given."},
        {"first_index = 1\nlast_index = none\n", noRange + "last_index = 'none' is not an integer."},
        {"first_index = 3\nlast_index = 1\n", noRange + "last_index = 1 is below first_index = 3."},
        {"", noRange + "neither is given."},
        // A range stops at the first barcode the file lacks, before the rest is built.
        {"first_index = 1\nlast_index = 2147483647\n", "index 4 of first_index = 1 to last_index = 2147483647."},
    };
    for (const auto& [keys, origin] : cases) {
        SCOPED_TRACE(keys);
        const std::string path = files.Write(
            "arr.cfg",
            std::string("[loading_options]\nbarcodes_filename = bc.fasta\n[A%02i]\nbarcode1 = BC%02i\n") + keys);
        // Only the range case expands the template; the others look up the literal name with its
        // _FWD suffix.
        const std::string name = origin.find("index 4") == 0 ? "BC04_FWD" : "BC%02i_FWD";
        EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(path); }),
                  "Barcode '" + name + "' was referenced in arrangement, but not found in barcode file " +
                      (files.dir / "bc.fasta").string() + ": arrangement section 'A%02i' of arrangement file " +
                      path + ", " + origin);
    }
}

TEST(ArrangementBuilder, ARangeOverATemplateWithoutANumberIsBounded) {
    BarcodeFiles files;
    files.Write("bc.fasta", ">BC01\nACGT\n");
    // Writes a section that names BC01 for every index from 0 to last, with no index conversion in
    // any value.
    const auto file = [&](const char* last) {
        return files.Write("arr.cfg", std::string("[loading_options]\nbarcodes_filename = bc.fasta\n"
                                                  "[same]\nbarcode1 = BC01\nfirst_index = 0\nlast_index = ") +
                                          last + "\n");
    };
    // The same arrangement once per index, var1 and var2 of each.
    EXPECT_EQ(ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(file("99999")).first.size(), 200000u);
    // 100001 and 2147483648 arrangements both exceed the limit of 100000; std::stoll adds 1
    // without overflowing int.
    for (const char* last : {"100000", "2147483647"}) {
        const std::string path = file(last);
        const std::string message = "Arrangement section 'same' of arrangement file " + path +
                                    ": first_index = 0 to last_index = " +
                                    std::string(last) + " stands for " + std::to_string(std::stoll(last) + 1) +
                                    " arrangements; a section may stand for at most 100000.";
        // ReadArrangementsFile refuses the range with the same text, so the limit is enforced
        // while sections are expanded, not only when variants are built.
        EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(path); }), message);
        EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::ReadArrangementsFile(path); }), message);
    }
}

TEST(ArrangementBuilder, PatternsOtherThanOneConversionOfTheIndexAreRefused) {
    // Any one conversion that reads the int argument: d, i, o, u, x and X
    // with flags, width, precision and the length h or hh, c with "-" and a
    // width, either as the first argument named.
    const struct {
        const char* pattern;
        int index;
        const char* text;
    } accepted[] = {{"BC%02i", 7, "BC07"},   {"%-4d|", 7, "7   |"},       {"%+i", 7, "+7"},
                    {"% 03d", 7, " 07"},     {"100%%_%d", 7, "100%_7"},   {"BC", 7, "BC"},
                    {"%5.2d", 7, "   07"},   {"ex_%.2i", 7, "ex_07"},     {"%.d", 0, ""},
                    {"BC%02x", 12, "BC0c"},  {"%#X", 12, "0XC"},          {"%#o", 12, "014"},
                    {"%u", 12, "12"},        {"%-+5.3d|", 12, "+012 |"},  {"%hd", 7, "7"},
                    {"%hd", 40000, "-25536"}, {"%hhd", 300, "44"},        {"%hhx", 255, "ff"},
                    {"BC%1$02d", 7, "BC07"}, {"%1$-3d|", 7, "7  |"},      {"BC%c", 65, "BCA"},
                    {"%-3c|", 66, "B  |"},   {"%3c", 67, "  C"},          {"%1$c", 257, "\x01"},
                    {"%c", 255, "\xff"}};
    // Worked values: %hd of 40000 is 40000 - 65536 = -25536, %hhd of 300 is 300 - 256 = 44, %1$c
    // of 257 is character 1, and %#o of 12 is 014.
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.pattern);
        // The last two arguments are the section and the key that error texts name.
        EXPECT_EQ(ArrangementBuilder::ExpandIndex(c.pattern, c.index, "s", "k"), c.text);
    }
    // A width of exactly 1000 is accepted: 999 zeros, then 7.
    EXPECT_EQ(ArrangementBuilder::ExpandIndex("%01000d", 7, "s", "k"), std::string(999, '0') + "7");
    // Anything printf would read another argument for, or of another type
    // (another length modifier, or one on c), or a second conversion, is
    // refused.
    for (const char* pattern : {"%s", "%n", "%f", "%p", "%d%d", "%x%i", "%c%d", "%*d", "%.*d", "%ld", "%lld", "%zu",
                                "%jd", "%Lf", "%2$d", "%0$d", "%1$*1$d", "%hc", "%lc", "%hhhd", "%0c", "%+c", "%.2c",
                                "%2$c", "%.2", "50%", "%"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::ExpandIndex(pattern, 7, "BC%s", "barcode1"); }),
                  std::string("Arrangement section 'BC%s', key 'barcode1': the value '") + pattern +
                      "' may hold only one conversion of the index (d, i, o, u, x or X, with flags, width, precision "
                      "and the length h or hh; or c, with the flag - and a width; either may name the argument as "
                      "1$) and %%.");
    }
    // Widths and precisions up to 2^31 would build names of as many bytes.
    for (const char* pattern :
         {"%1001d", "%.1001d", "BC%999999999d", "%2147483648d", "%-1001c", "%1$0100000000000000000000x"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::ExpandIndex(pattern, 7, "BC%s", "barcode1"); }),
                  std::string("Arrangement section 'BC%s', key 'barcode1': the value '") + pattern +
                      "' pads every name to its width or precision, which may be at most 1000 (characters).");
    }
    // The character 0 would end the name.
    for (const int index : {0, 256, 512}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::ExpandIndex("BC%c_x", index, "BC%c", "barcode1"); }),
                  "Arrangement section 'BC%c', key 'barcode1': the value 'BC%c_x' writes index " +
                      std::to_string(index) +
                      " as the character 0 (c writes the index modulo 256), which ends a name; give an index range "
                      "without 0 or another multiple of 256.");
    }
    BarcodeFiles files;
    // A %s pattern in a ranged section makes ReadArrangementsFile fail with an error that names
    // the section.
    const std::string path = files.Write(
        "arr.cfg", "[loading_options]\nbarcodes_filename = bc.fasta\n[A%s]\nfirst_index = 1\nlast_index = 2\n");
    EXPECT_NE(ErrorOf([&] { ArrangementBuilder::ReadArrangementsFile(path); }).find("section 'A%s'"),
              std::string::npos);
}

TEST(ArrangementBuilder, DefaultsDoubleBarcodesAndVariants) {
    BarcodeFiles files;
    files.Write("bc.fasta", kBarcodes);
    const std::string path =
        files.Write("arr.cfg",
                    "[loading_options]\nbarcodes_filename = bc.fasta\n"
                    "[pair]\nnormalised_id = P\nkit = K\nbarcode1 = BC01\nbarcode2 = BC02\nscoring_function = MAX\n"
                    "[front_only]\nbarcode1 = BC03\n");
    const auto [arrangements, barcodes] = ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(path);
    // Each barcode gains a _FWD copy as written and a _REV copy reverse-complemented, so AAAACCC
    // becomes GGGTTTT.
    const Barcoding::BarcodeMap expectedMap{{"BC01_FWD", "AAAACCC"}, {"BC01_REV", "GGGTTTT"}, {"BC02_FWD", "GGTT"},
                                            {"BC02_REV", "AACC"},    {"BC03_FWD", "ACGTA"},   {"BC03_REV", "TACGT"}};
    EXPECT_EQ(barcodes, expectedMap);
    struct Row {
        const char *id, *b1, *b2, *variant;
    };
    // The exchange of the second variant comes before the suffixes.
    const Row expected[] = {{"pair_var1", "BC01_FWD", "BC02_REV", "var1"},
                            {"pair_var2", "BC02_FWD", "BC01_REV", "var2"},
                            {"front_only_var1", "BC03_FWD", "", "var1"},
                            {"front_only_var2", "", "BC03_REV", "var2"}};
    // Each section gives var1, with barcode1 forward and barcode2 reverse, then var2 with the two
    // exchanged; front_only's var2 therefore holds its barcode as barcode2, reversed.
    ASSERT_EQ(arrangements.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(arrangements[i].id, expected[i].id);
        EXPECT_EQ(arrangements[i].barcode1, expected[i].b1);
        EXPECT_EQ(arrangements[i].barcode2, expected[i].b2);
        EXPECT_EQ(arrangements[i].variant, expected[i].variant);
    }
    // The second variant keeps the section's normalised_id, kit and scoring_function.
    EXPECT_EQ(arrangements[1].normalised_id, "P");
    EXPECT_EQ(arrangements[1].kit, "K");
    EXPECT_EQ(arrangements[1].scoring_function, "MAX");
}

TEST(ArrangementBuilder, FlagsOffKeepNamesAsWritten) {
    BarcodeFiles files;
    // BC02 appears only as BC02_FWD, and BC01 only as plain BC01 and as BC01_REV.
    files.Write("bc.fasta", ">BC01\nACGT\n>BC02_FWD\nAAAA\n>BC01_REV\nCCCC\n");
    const std::string plain = files.Write("plain.cfg",
                                          "[loading_options]\nbarcodes_filename = bc.fasta\n"
                                          "double_barcodes_revcmpl = false\ndouble_variants_frontrear = false\n"
                                          "append_indicator_fwdbwd = false\n[a]\nbarcode1 = BC01\n");
    // With every flag off, names stay as written, each section gives one arrangement with variant
    // 'n/a', and the map holds the file's three records unchanged.
    auto [arrangements, barcodes] = ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(plain);
    ASSERT_EQ(arrangements.size(), 1u);
    EXPECT_EQ(arrangements[0].barcode1, "BC01");
    EXPECT_EQ(arrangements[0].variant, "n/a");
    EXPECT_EQ(barcodes.size(), 3u);
    // Suffixes without reverse-complement copies: the file must hold the suffixed names.
    const std::string suffixed = files.Write("suffixed.cfg",
                                             "[loading_options]\nbarcodes_filename = bc.fasta\n"
                                             "double_barcodes_revcmpl = false\ndouble_variants_frontrear = false\n"
                                             "[a]\nbarcode1 = BC02\nbarcode2 = BC01\n[b]\nbarcode1 = BC01\n");
    // Section a resolves to BC02_FWD and BC01_REV, which the file holds, while section b needs
    // BC01_FWD, which it lacks. Without a range, the error ends at the section and file.
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(suffixed); }),
              "Barcode 'BC01_FWD' was referenced in arrangement, but not found in barcode file " +
                  (files.dir / "bc.fasta").string() + ": arrangement section 'b' of arrangement file " + suffixed +
                  ".");
}

TEST(ArrangementBuilder, ListOfFilesFromDirectory) {
    BarcodeFiles files;
    files.Write("one.fasta", ">BC01\nACGT\n");
    files.Write("two.fasta", ">BC01\nTTTT\n>BC02\nGGGG\n");
    files.Write("one.cfg", "[loading_options]\nbarcodes_filename = one.fasta\n[a]\nbarcode1 = BC01\n");
    files.Write("two.cfg", "[loading_options]\nbarcodes_filename = two.fasta\n[b]\nbarcode1 = BC02\n");
    files.Write("empty.cfg", "[loading_options]\nbarcodes_filename = two.fasta\n");
    const auto [arrangements, barcodes] =
        ArrangementBuilder::LoadArrangementsAndBarcodes(" one.cfg\n\ttwo.cfg empty.cfg ", files.dir.string());
    ASSERT_EQ(arrangements.size(), 4u);
    // Arrangements follow file order: a's two variants, then b's.
    EXPECT_EQ(arrangements[0].id, "a_var1");
    EXPECT_EQ(arrangements[2].id, "b_var1");
    EXPECT_EQ(barcodes.at("BC01_FWD"), "ACGT");  // the first file wins
    // BC02 exists only in two.fasta, so its bases come from there.
    EXPECT_EQ(barcodes.at("BC02_FWD"), "GGGG");

    // A list of nothing but whitespace loads nothing.
    EXPECT_TRUE(ArrangementBuilder::LoadArrangementsAndBarcodes(" \n ", files.dir.string()).first.empty());
    // The directory is put in front of every name, absolute ones included.
    const std::string absolute = (files.dir / "one.cfg").string();
    // The directory is joined as text, giving /nowhere/ followed by the absolute path.
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodes(absolute, "/nowhere"); }),
              "Could not find arrangement file /nowhere/" + absolute);
    // Without a directory, a barcode file name that does not exist as given is taken beside the arrangement file.
    EXPECT_EQ(ArrangementBuilder::LoadArrangementsAndBarcodes(absolute, "").second.at("BC01_REV"), "ACGT");
}

TEST(ArrangementBuilder, ArrangementFileErrors) {
    BarcodeFiles files;
    // An arrangement file with no loading_options section at all is refused with a message.
    const std::string noOptions = files.Write("a.cfg", "[a]\nbarcode1 = BC01\n");
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::ReadArrangementsFile(noOptions); }),
              "arrangement file does not contain loading_options.barcodes_filename");
    const std::string emptyName = files.Write("b.cfg", "[loading_options]\nbarcodes_filename =\n");
    // An empty barcodes_filename gets the same message as a missing section.
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::ReadArrangementsFile(emptyName); }),
              "arrangement file does not contain loading_options.barcodes_filename");
    const std::string noKey = files.Write("c.cfg", "[loading_options]\nkit = x\n");
    // A loading_options section without the key lets the property tree's ptree_bad_path escape
    // instead.
    EXPECT_THROW(ArrangementBuilder::ReadArrangementsFile(noKey), boost::property_tree::ptree_bad_path);
    const std::string missingBarcodes = files.Write("d.cfg", "[loading_options]\nbarcodes_filename = none.fasta\n");
    // The barcode file name is resolved beside the arrangement file.
    EXPECT_EQ(ErrorOf([&] { ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(missingBarcodes); }),
              "Could not open barcode file " + (files.dir / "none.fasta").string());
}
