#pragma once
// The k-mer tables and 2D score tables one construction has read, by file:
// the nodes that name one file share one read-only copy of it (as the worker
// copies of a node do), so a descriptor of many such nodes reads each file
// once.

#include <map>
#include <memory>
#include <string>
#include <vector>

struct LoadedTables {
    struct KmerTable {
        int kmerLength = 0;
        std::shared_ptr<std::vector<float>> level, sigma, noise, lambda;
    };
    std::map<std::string, KmerTable> kmerTables;
    std::map<std::string, std::shared_ptr<std::vector<int>>> scoreTables;
};
