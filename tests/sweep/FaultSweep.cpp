// Runs whole updates of the shipped system file on the in-process simulator, each with one
// fault at one update message, and checks every run against the rule in SweepRun.h.
//
//   vuxa-fault-sweep [--kinds lost,call,reply] [--from N] [--to M] [--shard I/N]
//   vuxa-fault-sweep --sample [--seed S] [--random R]
//
// The first form runs every point from N to M (1 to 49,167 by default: every message of an
// update and one past the last, where the fault never comes and the run must succeed); a
// shard I/N takes every Nth point from the Ith, so processes side by side get equal work.
// The sample runs every point of the first and last 64 messages and of a few frames
// (the first 30 ms group, the block number's wrap, the middle), plus R random points (300)
// drawn with seed S (printed; random when not given, or taken from VUXA_SWEEP_SEED) so a
// failing sample can be run again as it was.
//
// Prints, per kind, "total <kind> <points> <succeeded> <failed> <broke> <not applicable>" and
// "errors <kind> <count> <text>" for the failed runs by error text, and one
// "broken <kind> <n> <why>" line per point that broke the rule; exits 1 when any did, 2 on
// bad arguments or when the fault-free run itself does not succeed.
#include "SweepRun.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr std::uint32_t kLastPoint = SweepRun::kMessages + 1;
constexpr std::uint32_t kEdge = 64;

struct Options
{
    std::vector<SweepRun::Kind> kinds{SweepRun::Kind::Lost, SweepRun::Kind::Call,
                                      SweepRun::Kind::Reply};
    std::uint32_t from = 1;
    std::uint32_t to = kLastPoint;
    std::uint32_t shard = 0;
    std::uint32_t shards = 1;
    bool sample = false;
    bool seedGiven = false;
    std::uint64_t seed = 0;
    std::uint32_t random = 300;
    std::string file;
};

int Usage()
{
    std::cerr << "usage: vuxa-fault-sweep [--kinds lost,call,reply] [--from N] [--to M] "
                 "[--shard I/N] [--file PATH]\n"
                 "       vuxa-fault-sweep --sample [--seed S] [--random R] [--file PATH]\n";
    return 2;
}

bool ParseNumber(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19)
        return false;
    value = std::stoull(text);
    return true;
}

bool ParseKinds(const std::string& text, std::vector<SweepRun::Kind>& kinds)
{
    kinds.clear();
    std::size_t begin = 0;
    while (begin <= text.size())
    {
        const std::size_t end = std::min(text.find(',', begin), text.size());
        SweepRun::Kind kind;
        if (!SweepRun::Parse(text.substr(begin, end - begin), kind))
            return false;
        kinds.push_back(kind);
        begin = end + 1;
    }
    return !kinds.empty();
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        std::uint64_t number = 0;
        if (arg == "--sample")
            options.sample = true;
        else if (!hasValue)
            return false;
        else if (arg == "--kinds")
        {
            if (!ParseKinds(argv[++i], options.kinds))
                return false;
        }
        else if (arg == "--file")
            options.file = argv[++i];
        else if (arg == "--shard")
        {
            const std::string value = argv[++i];
            const std::size_t slash = value.find('/');
            std::uint64_t shard = 0;
            std::uint64_t shards = 0;
            if (slash == std::string::npos || !ParseNumber(value.substr(0, slash), shard) ||
                !ParseNumber(value.substr(slash + 1), shards) || shards == 0 || shard >= shards ||
                shards > 64)
                return false;
            options.shard = static_cast<std::uint32_t>(shard);
            options.shards = static_cast<std::uint32_t>(shards);
        }
        else if (!ParseNumber(argv[++i], number))
            return false;
        else if (arg == "--from" && number >= 1 && number <= kLastPoint)
            options.from = static_cast<std::uint32_t>(number);
        else if (arg == "--to" && number >= 1 && number <= kLastPoint)
            options.to = static_cast<std::uint32_t>(number);
        else if (arg == "--seed")
        {
            options.seed = number;
            options.seedGiven = true;
        }
        else if (arg == "--random" && number <= 100000)
            options.random = static_cast<std::uint32_t>(number);
        else
            return false;
    }
    return options.from <= options.to;
}

std::vector<std::uint32_t> SamplePoints(const Options& options)
{
    std::set<std::uint32_t> points;
    for (std::uint32_t n = 1; n <= kEdge; ++n)
        points.insert(n);
    for (std::uint32_t n = kLastPoint - kEdge; n <= kLastPoint; ++n)
        points.insert(n);
    // Whole frames with their polls: the first 30 ms group ends at block 4, the block number
    // wraps from 255 to 0 at block 256, and the middle of the image.
    for (const std::uint32_t block : {4u, 5u, 255u, 256u, 257u, 2048u, 2049u})
        for (std::uint32_t n = 3 + 12 * (block - 1); n <= 2 + 12 * block; ++n)
            points.insert(n);
    std::mt19937_64 random(options.seed);
    std::uniform_int_distribution<std::uint32_t> any(1, kLastPoint);
    for (std::uint32_t i = 0; i < options.random; ++i)
        points.insert(any(random));
    return {points.begin(), points.end()};
}

std::vector<std::uint32_t> RangePoints(const Options& options)
{
    std::vector<std::uint32_t> points;
    for (std::uint32_t n = options.from; n <= options.to; ++n)
        if ((n - options.from) % options.shards == options.shard)
            points.push_back(n);
    return points;
}

std::vector<unsigned char> ReadFile(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData(block))
        return {};
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    return {bytes, bytes + block.getSize()};
}

struct Tally
{
    std::uint32_t points = 0;
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
    std::uint32_t broke = 0;
    std::uint32_t notApplicable = 0;
    std::map<std::string, std::uint32_t> errors; // failed runs by error text
};

int Sweep(const Options& options)
{
    const juce::File file =
        options.file.empty() ? juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                   .getSiblingFile("Resources")
                                   .getChildFile("VUXA_ZP33_SYSTEM_1_0_5.vsb")
                             : juce::File::getCurrentWorkingDirectory().getChildFile(options.file);
    const std::vector<unsigned char> bytes = ReadFile(file);
    if (bytes.empty())
    {
        std::cerr << "fault sweep: cannot read " << file.getFullPathName() << "\n";
        return 2;
    }
    const SweepRun run(bytes, file.getFullPathName().toStdString());
    const SweepRun::Result clean = run.RunWithoutFault();
    if (clean.verdict != SweepRun::Verdict::Succeeded)
    {
        std::cerr << "fault sweep: the run without a fault does not succeed: " << clean.detail
                  << "\n";
        return 2;
    }

    const std::vector<std::uint32_t> points =
        options.sample ? SamplePoints(options) : RangePoints(options);
    if (options.sample)
        std::cout << "sample: " << points.size() << " points, seed " << options.seed
                  << " (run again with --sample --seed " << options.seed << ")" << std::endl;

    const auto began = std::chrono::steady_clock::now();
    std::map<SweepRun::Kind, Tally> tallies;
    std::uint64_t runs = 0;
    for (const std::uint32_t n : points)
        for (const SweepRun::Kind kind : options.kinds)
        {
            const SweepRun::Result result = run.Run(kind, n);
            Tally& tally = tallies[kind];
            ++tally.points;
            switch (result.verdict)
            {
            case SweepRun::Verdict::Succeeded:
                ++tally.succeeded;
                break;
            case SweepRun::Verdict::Failed:
                ++tally.failed;
                ++tally.errors[result.detail];
                break;
            case SweepRun::Verdict::Broken:
                ++tally.broke;
                std::cout << "broken " << SweepRun::Name(kind) << " " << n << " " << result.detail
                          << std::endl;
                break;
            case SweepRun::Verdict::NotApplicable:
                ++tally.notApplicable;
                continue;
            }
            ++runs;
        }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    bool held = true;
    for (const SweepRun::Kind kind : options.kinds)
    {
        const Tally& t = tallies[kind];
        std::cout << "total " << SweepRun::Name(kind) << " " << t.points << " " << t.succeeded
                  << " " << t.failed << " " << t.broke << " " << t.notApplicable << "\n";
        for (const auto& [text, count] : t.errors)
            std::cout << "errors " << SweepRun::Name(kind) << " " << count << " " << text << "\n";
        held = held && t.broke == 0;
    }
    std::cout << "runs " << runs << " in " << seconds << " s" << std::endl;
    return held ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return Usage();
    if (options.sample && !options.seedGiven)
    {
        const char* fromEnvironment = std::getenv("VUXA_SWEEP_SEED");
        std::uint64_t seed = 0;
        if (fromEnvironment != nullptr && ParseNumber(fromEnvironment, seed))
            options.seed = seed;
        else
            options.seed = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    }
    // The device layer delivers the driver's notices on this thread's message loop.
    const juce::ScopedJuceInitialiser_GUI juce;
    return Sweep(options);
}
