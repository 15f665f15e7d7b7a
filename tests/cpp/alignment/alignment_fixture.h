#pragma once
// A small random reference on disk and reads drawn from it, for the tests of
// both alignment back ends.

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <boost/filesystem.hpp>

namespace alignment_test {

inline std::string RandomBases(std::mt19937& rng, size_t n) {
    static const char bases[] = "ACGT";
    std::uniform_int_distribution<int> pick(0, 3);
    std::string s(n, 'A');
    for (char& c : s) c = bases[pick(rng)];
    return s;
}

inline std::string ReverseComplement(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

// About one error per rate^-1 bases: substitutions, insertions, deletions.
inline std::string Mutate(std::mt19937& rng, const std::string& s, double rate) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string out;
    for (char c : s) {
        const double x = u(rng);
        if (x < rate / 3) out += RandomBases(rng, 1);            // substitution
        else if (x < 2 * rate / 3) out += c + RandomBases(rng, 1);  // insertion
        else if (x < rate) continue;                            // deletion
        else out += c;
    }
    return out;
}

// A scratch directory removed with the object.
struct TempDir {
    boost::filesystem::path path;
    TempDir() : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("aln-%%%%-%%%%")) {
        boost::filesystem::create_directories(path);
    }
    ~TempDir() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }
};

// Makes `path` the process's working directory for the object's life, and
// restores the one before on every way out.
struct WorkingDirectory {
    const boost::filesystem::path before = boost::filesystem::current_path();
    explicit WorkingDirectory(const boost::filesystem::path& path) { boost::filesystem::current_path(path); }
    ~WorkingDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::current_path(before, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
};

// Two reference sequences, "chrA" and "chrB", of 6000 random bases each.
struct Reference {
    std::string chrA, chrB;
    std::string path;
    explicit Reference(const TempDir& dir, unsigned seed = 7) {
        std::mt19937 rng(seed);
        chrA = RandomBases(rng, 6000);
        chrB = RandomBases(rng, 6000);
        path = dir.Write("ref.fa", ">chrA\n" + chrA + "\n>chrB\n" + chrB + "\n");
    }
};

}  // namespace alignment_test
