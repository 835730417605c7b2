// The PLU import against the floor of reading the product file line by
// line: conversion, ordering and merging should stay within a small factor
// of it, and grow as n log n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pluimport/csv_table.h"
#include "pluimport/delimited_conversion.h"
#include "pluimport/field_format.h"
#include "pluimport/record_list.h"
#include "pluimport/record_order.h"
#include "pluimport/reference_table.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFields = 24;

// A product file of `rows` products with kFields columns, PLU numbers in
// random order, written once per size into a directory of its own.
class ProductFile {
public:
    explicit ProductFile(int rows)
        : dir_(fs::temp_directory_path() / ("veldra-bench-" + std::to_string(rows))) {
        fs::create_directories(dir_ / "dll_config_files");
        path_ = (dir_ / "products.csv").string();
        std::vector<int> numbers(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) numbers[static_cast<std::size_t>(i)] = 100000 + i;
        std::shuffle(numbers.begin(), numbers.end(), std::mt19937(42));
        std::ofstream out(path_, std::ios::binary);
        for (int number : numbers) {
            out << number << ",Product " << number << ",1," << (number % 900) + 100;
            for (int c = 4; c < kFields; ++c) out << ",v" << c;
            out << "\n";
        }
    }
    ~ProductFile() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    std::string path_;
};

veldra::FieldFormatList identityFormat() {
    veldra::FieldFormatList format;
    for (int c = 0; c < kFields; ++c) {
        format.sourceIndexes.push_back(c);
        format.dataRules.push_back(c == 2 ? "1:0;2:1" : "");
        format.fieldTypes += "String,";
    }
    return format;
}

void ReadLinesOnly(benchmark::State& state) {
    ProductFile file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(veldra::readLines(file.path().c_str()));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The import as the file job runs it: the file loaded as one buffer, each
// row converted into the record arena, the buffer released, the records
// ordered by number.
void ImportFile(benchmark::State& state) {
    ProductFile file(static_cast<int>(state.range(0)));
    veldra::FieldFormatList format = identityFormat();
    for (auto _ : state) {
        veldra::RecordList records;
        {
            veldra::CsvTable table;
            table.load(file.path());
            records = veldra::convertDelimitedRecords(table, 0, format);
        }
        benchmark::DoNotOptimize(veldra::orderRecordsByNumber(std::move(records)));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(file.path())));
    state.SetComplexityN(state.range(0));
}

void SortByNumber(benchmark::State& state) {
    ProductFile file(static_cast<int>(state.range(0)));
    std::vector<std::string> records = veldra::readLines(file.path().c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(veldra::sortRecordsByNumber(records));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

// A merge of a tenth of the products into a reference table of all of them,
// including the table's rewrite.
void MergeIntoReferenceTable(benchmark::State& state) {
    ProductFile file(static_cast<int>(state.range(0)));
    std::vector<std::string> all = veldra::readLines(file.path().c_str());
    std::vector<std::string> update(all.begin(), all.begin() + static_cast<long>(all.size() / 10));
    fs::path previous = fs::current_path();
    fs::current_path(file.dir());
    {
        std::ofstream table("dll_config_files/product_refer.csv", std::ios::binary);
        for (const std::string& record : all) table << record << "\n";
    }
    veldra::RecordList changed(update);
    for (auto _ : state) {
        int status = 0;
        benchmark::DoNotOptimize(veldra::mergeIntoReferenceTable(changed, status));
    }
    fs::current_path(previous);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(ReadLinesOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportFile)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(SortByNumber)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(MergeIntoReferenceTable)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
