/*
 * Turns arrangement INI files, and the barcode files they name, into a list of arrangements and a
 * map from barcode name to bases. Each file is read as a property tree. Its loading_options decide
 * three things: whether every barcode record becomes a forward copy and a reverse-complement copy,
 * whether each arrangement becomes two variants with front and rear swapped, and whether barcode
 * names get the _FWD and _REV suffixes. ExpandSections turns each section, or each index of its
 * range, into arrangements through ExpandIndex, and the loader's callback checks every named
 * barcode as it is made. Several files are merged, and a barcode name keeps the bases the earliest
 * file gave it.
 */
#include "barcoding/arrangement_builder.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "barcoding/index_conversion.h"
#include "barcoding/index_range.h"
#include "common/debug_output.h"
#include "common/seq_utils.h"
#include "common/text_utils.h"

namespace Barcoding {

const std::string none = "[none]";

namespace {

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

bool Exists(const std::string& name) {
    // The error_code overload of exists reports a failure in error instead of throwing, so a path
    // that cannot be inspected counts as missing and the callers give their own message or try
    // another path.
    boost::system::error_code error;
    return fs::exists(fs::path(name), error) && !error;
}

// Leaves an empty name empty, so an end without a barcode still means none after the suffixes are
// appended.
std::string SuffixIfSet(const std::string& name, const char* suffix) { return name.empty() ? name : name + suffix; }

// Barcodes index the aligner's 4 x 4 score matrix by letter, so only
// upper-case A, C, G and T can be aligned: the first other letter, or 0.
// A barcode that no arrangement names is never aligned and may hold any.
char UnalignableLetter(const std::string& bases) {
    const size_t at = bases.find_first_not_of("ACGT");
    return at == std::string::npos ? 0 : bases[at];
}

pt::ptree ReadIni(const std::string& file) {
    // Checked first so that a missing file gets a message naming it; read_ini throws its own
    // exception for a file that exists but cannot be parsed.
    if (!Exists(file)) throw std::runtime_error("Could not find arrangement file " + file);
    pt::ptree tree;
    pt::read_ini(file, tree);
    return tree;
}

ArrangementBuilder::ArrangementSettings ReadLoadingOptions(const pt::ptree& tree) {
    ArrangementBuilder::ArrangementSettings settings;
    // Without this section the settings keep an empty file name and are refused below. Inside it,
    // barcodes_filename has no default, so get throws when the key is missing, while the three
    // switches default to true.
    if (const auto options = tree.get_child_optional("loading_options")) {
        settings.barcodes_filename = options->get<std::string>("barcodes_filename");
        settings.double_barcodes_revcmpl = options->get("double_barcodes_revcmpl", true);
        settings.double_variants_frontrear = options->get("double_variants_frontrear", true);
        settings.append_indicator_fwdbwd = options->get("append_indicator_fwdbwd", true);
    }
    // This also catches a barcodes_filename key given with an empty value.
    if (settings.barcodes_filename.empty())
        throw std::runtime_error("arrangement file does not contain loading_options.barcodes_filename");
    return settings;
}

// Hands every arrangement of the file's sections to add(arrangement, section
// name, range, index), in file and index order, each as it is made, so that
// add can refuse one before the rest of a range is built. `file` is the
// arrangement file, named in messages.
template <typename Add>
void ExpandSections(const pt::ptree& tree, const std::string& file, Add&& add) {
    for (const auto& [name, section] : tree) {
        if (name == "loading_options") continue;
        Arrangement base;
        base.id = name;
        // normalised_id falls back to the section name. The other keys fall back to empty, and an
        // empty barcode key means that end carries no barcode.
        base.normalised_id = section.get("normalised_id", name);
        base.kit = section.get("kit", std::string());
        base.barcode1 = section.get("barcode1", std::string());
        base.barcode2 = section.get("barcode2", std::string());
        base.scoring_function = section.get("scoring_function", std::string());
        const IndexRange range = ReadIndexRange(section);
        // Without a usable range the section yields exactly one arrangement, with index -1 and its
        // values unexpanded, so any % in them stays as written.
        if (!range.used) {
            add(base, name, range, -1);
            continue;
        }
        // Counted in 64 bits: a range ending at the largest int would
        // otherwise overflow the counter instead of ending.
        for (long long index = range.first; index <= range.last; ++index) {
            // Refuses the section as soon as it would yield one more than MaxRangeArrangements,
            // before that arrangement is built; arrangements already handed to add are lost too,
            // because the throw ends the whole load.
            if (index - range.first == MaxRangeArrangements)
                throw std::runtime_error("Arrangement section '" + name + "' of arrangement file " + file +
                                         ": first_index = " + std::to_string(range.first) + " to last_index = " +
                                         std::to_string(range.last) + " stands for " +
                                         std::to_string(static_cast<long long>(range.last) - range.first + 1) +
                                         " arrangements; a section may stand for at most " +
                                         std::to_string(MaxRangeArrangements) + ".");
            // index lies between range.first and range.last, so it converts back to the int that
            // ExpandIndex takes.
            const int i = int(index);
            Arrangement a = base;
            // Each key is expanded on its own, so each may hold its own conversion or none; a key
            // without % keeps the same value for every index, e.g. barcode1 = BC%02d at index 7
            // gives BC07.
            a.id = ArrangementBuilder::ExpandIndex(base.id, i, name, "section name");
            a.normalised_id = ArrangementBuilder::ExpandIndex(base.normalised_id, i, name, "normalised_id");
            a.kit = ArrangementBuilder::ExpandIndex(base.kit, i, name, "kit");
            a.barcode1 = ArrangementBuilder::ExpandIndex(base.barcode1, i, name, "barcode1");
            a.barcode2 = ArrangementBuilder::ExpandIndex(base.barcode2, i, name, "barcode2");
            // This kit's barcode 12 is a distinct sequence named with an "A".
            if (i == 12 && base.kit == "TVQ") {
                a.id += "A";
                a.normalised_id += "a";
                a.barcode1 += "A";
                a.barcode2 += "A";
            }
            // Moved because the callbacks take the arrangement by value and modify their own copy.
            add(std::move(a), name, range, i);
        }
    }
}

// Where a barcode name that the barcode file lacks comes from: the section,
// and its index, or why its values were taken literally when the name may
// have been meant as a pattern.
std::string BarcodeOrigin(const std::string& barcode, const std::string& section, const std::string& file,
                          const IndexRange& range, int index) {
    // With a range, the index pinpoints the arrangement. Without one, the note on literal values
    // is added when first_index or last_index keys were present but unusable (range.unusedBecause
    // says why), or when the name itself holds a %.
    std::string origin = "arrangement section '" + section + "' of arrangement file " + file;
    if (range.used)
        return origin + ", index " + std::to_string(index) + " of first_index = " + std::to_string(range.first) +
               " to last_index = " + std::to_string(range.last);
    if (range.keysGiven || barcode.find('%') != std::string::npos)
        origin += ", whose values were taken literally (no printf expansion) because first_index and last_index "
                  "give no index range: " +
                  range.unusedBecause;
    return origin;
}

}  // namespace

std::string ArrangementBuilder::ExpandIndex(const std::string& value, int index, const std::string& section,
                                            const std::string& key) {
    // Quotes the value before expansion, for every error below.
    const std::string where = "Arrangement section '" + section + "', key '" + key + "': the value '" + value + "'";
    std::string out;
    bool converted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Checked before ReadIndexConversion so that an escaped percent is never read as a
        // conversion; a % that is the value's last character falls through to it.
        if (i + 1 < value.size() && value[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // c.end is the position of the specification's last character, e.g. in BC%03d a % at i = 2
        // gives end = 5.
        const IndexConversion c = ReadIndexConversion(value, i);
        // converted refuses a second conversion even when that conversion would be valid on its
        // own, because Sprintf is given only the one index argument.
        if (!c.readsIndex || converted)
            throw std::runtime_error(where + " may hold only one conversion of the index (d, i, o, u, x or X, with "
                                             "flags, width, precision and the length h or hh; or c, with the flag - "
                                             "and a width; either may name the argument as 1$) and %%.");
        // The larger of the two bounds the padding, e.g. for %5.9d it is 9 that is checked.
        if (std::max(c.width, c.precision) > MostIndexPadding)
            throw std::runtime_error(where + " pads every name to its width or precision, which may be at most " +
                                     std::to_string(MostIndexPadding) + " (characters).");
        // The character 0 would end the name where printf writes it.
        if (c.letter == 'c' && index % 256 == 0)
            throw std::runtime_error(where + " writes index " + std::to_string(index) +
                                     " as the character 0 (c writes the index modulo 256), which ends a name; give "
                                     "an index range without 0 or another multiple of 256.");
        // Only the specification itself is formatted, and the surrounding text is copied as is;
        // e.g. BC%02d with index 7 appends 07 after BC.
        out += Common::Sprintf(value.substr(i, c.end + 1 - i), index);
        converted = true;
        // Moves to the specification's last character; the loop's ++i then steps past it.
        i = c.end;
    }
    return out;
}

std::pair<std::vector<Arrangement>, BarcodeMap> ArrangementBuilder::LoadArrangementsAndBarcodes(std::string files,
                                                                                                std::string directory) {
    Common::LogSource log("ArrangementBuilder");
    std::pair<std::vector<Arrangement>, BarcodeMap> result;
    // Any run of whitespace separates names, and an empty list yields empty results.
    std::istringstream words(files);
    std::string word;
    while (words >> word) {
        // A non-empty directory is joined with /; otherwise each name is used as given.
        const std::string file = directory.empty() ? word : directory + "/" + word;
        // Each file is loaded and checked completely before merging, so an error in any one file
        // ends the whole load.
        auto loaded = LoadArrangementsAndBarcodesPerFile(file);
        // Arrangements of all files are kept in list order, duplicates included.
        result.first.insert(result.first.end(), loaded.first.begin(), loaded.first.end());
        // insert keeps the bases of a name an earlier file already gave.
        result.second.insert(loaded.second.begin(), loaded.second.end());
        // Those bases are aligned for this file's arrangements too.
        for (const Arrangement& a : loaded.first)
            for (const std::string* name : {&a.barcode1, &a.barcode2}) {
                // at cannot throw here: the per-file loader keeps only arrangements whose barcodes
                // are in its map, and insert put each of those names into the merged map. Names
                // whose merged bases equal this file's own were already checked by the per-file
                // loader.
                if (name->empty() || result.second.at(*name) == loaded.second.at(*name)) continue;
                if (const char letter = UnalignableLetter(result.second.at(*name)))
                    throw std::runtime_error("Barcode '" + *name + "', named by arrangement '" + a.id +
                                             "' of arrangement file " + file + ", takes its bases from an earlier "
                                             "arrangement file's barcode file, where they hold the letter '" +
                                             std::string(1, letter) + "'; only A, C, G and T can be aligned.");
            }
    }
    return result;
}

std::pair<std::vector<Arrangement>, BarcodeMap> ArrangementBuilder::LoadArrangementsAndBarcodesPerFile(
    std::string file) {
    Common::LogSource log("ArrangementBuilder");
    const pt::ptree tree = ReadIni(file);
    const ArrangementSettings settings = ReadLoadingOptions(tree);

    // Tried as given first, which is relative to the working directory unless absolute; only if
    // nothing exists there is it taken relative to the arrangement file's directory.
    std::string barcodeFile = settings.barcodes_filename;
    if (!Exists(barcodeFile)) barcodeFile = (fs::path(file).parent_path() / settings.barcodes_filename).string();
    // The records exactly as written, kept so that the letter check below reports a file's record
    // rather than its reverse complement.
    const BarcodeMap read = ReadBarcodesFile(barcodeFile);

    BarcodeMap barcodes;
    // Every record yields name_FWD with its bases and name_REV with their reverse complement, and
    // the bare name is dropped, so arrangements must refer to suffixed names.
    if (settings.double_barcodes_revcmpl) {
        for (const auto& [name, bases] : read) {
            barcodes[name + "_FWD"] = bases;
            barcodes[name + "_REV"] = Common::reverse_complement_strand(bases);
        }
    } else {
        barcodes = read;
    }

    // Either switch makes front names end in _FWD and rear names in _REV.
    const bool suffixes = settings.double_variants_frontrear || settings.append_indicator_fwdbwd;
    std::vector<Arrangement> arrangements;
    ExpandSections(tree, file, [&](Arrangement a, const std::string& section, const IndexRange& range, int index) {
        // Marks where this call's arrangements begin, so only they are suffixed and checked below.
        const size_t begin = arrangements.size();
        // With both switches on, barcode1 = BC01 and barcode2 = BC02 yield X_var1 with BC01_FWD
        // and BC02_REV, then X_var2 with BC02_FWD and BC01_REV, because the swap comes before the
        // suffixes.
        if (settings.double_variants_frontrear) {
            Arrangement second = a;
            a.id += "_var1";
            a.variant = "var1";
            second.id += "_var2";
            second.variant = "var2";
            std::swap(second.barcode1, second.barcode2);
            arrangements.push_back(std::move(a));
            arrangements.push_back(std::move(second));
        } else {
            a.variant = "n/a";
            arrangements.push_back(std::move(a));
        }
        for (size_t i = begin; i < arrangements.size(); ++i) {
            Arrangement& made = arrangements[i];
            if (suffixes) {
                made.barcode1 = SuffixIfSet(made.barcode1, "_FWD");
                made.barcode2 = SuffixIfSet(made.barcode2, "_REV");
            }
            for (const std::string* name : {&made.barcode1, &made.barcode2}) {
                if (name->empty()) continue;
                if (barcodes.count(*name) == 0)
                    throw std::runtime_error("Barcode '" + *name +
                                             "' was referenced in arrangement, but not found in barcode file " +
                                             barcodeFile + ": " + BarcodeOrigin(*name, section, file, range, index) +
                                             ".");
                // The record as written, before "_FWD" or "_REV" was appended.
                const std::string record =
                    settings.double_barcodes_revcmpl ? name->substr(0, name->size() - 4) : *name;
                if (const char letter = UnalignableLetter(read.at(record)))
                    throw std::runtime_error("Barcode '" + record + "' in barcode file " + barcodeFile +
                                             " contains the letter '" + std::string(1, letter) +
                                             "'; only A, C, G and T are allowed in a barcode that an arrangement "
                                             "names, and arrangement section '" + section + "' of arrangement file " +
                                             file + " names it.");
            }
        }
    });
    return {std::move(arrangements), std::move(barcodes)};
}

std::pair<std::vector<Arrangement>, ArrangementBuilder::ArrangementSettings> ArrangementBuilder::ReadArrangementsFile(
    std::string file) {
    const pt::ptree tree = ReadIni(file);
    std::vector<Arrangement> arrangements;
    ExpandSections(tree, file, [&](Arrangement a, const std::string&, const IndexRange&, int) {
        arrangements.push_back(std::move(a));
    });
    return {std::move(arrangements), ReadLoadingOptions(tree)};
}

BarcodeMap ArrangementBuilder::ReadBarcodesFile(std::string file) {
    // A file that opens but holds no record yields an empty map without error.
    std::ifstream in(file);
    if (!in) throw std::runtime_error("Could not open barcode file " + file);
    BarcodeMap barcodes;
    std::string name, bases, line;
    auto store = [&]() {
        if (!name.empty() && !bases.empty()) barcodes[name] = bases;
    };
    // Lines are trimmed, and a line starting with > or ; begins a record while any other line is
    // appended to the bases. Lines before the first header gather under an empty name and are
    // dropped, a record without bases is dropped, and a repeated name keeps the later record's
    // bases.
    while (std::getline(in, line)) {
        line = Common::trim(line);
        if (!line.empty() && (line[0] == '>' || line[0] == ';')) {
            store();
            // The name is the whole rest of the header line, spaces included.
            name = line.substr(1);
            bases.clear();
        } else {
            bases += line;
        }
    }
    // Stores the last record, which no following header ends.
    store();
    return barcodes;
}

std::string DebugPrint(const Arrangement& a) {
    return "ID:             " + a.id + "\nnormalised ID:  " + a.normalised_id + "\nkit:            " + a.kit +
           "\nfront barc. ID: " + a.barcode1 + "\nrear barc. ID:  " + a.barcode2 + "\nvariant:        " + a.variant;
}

std::string DebugPrint(const BarcodeMap& barcodes) {
    std::string text;
    for (const auto& [name, bases] : barcodes) text += name + ": " + bases + "\n";
    return text;
}

}  // namespace Barcoding
