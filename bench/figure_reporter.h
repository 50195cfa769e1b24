// The console table, plus each benchmark's CPU time per iteration kept for
// the ratios a program prints after it: the median when the runs are
// repeated, else the single run. CPU time, so that a run preempted on a
// shared machine counts less.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tevlo_bench
{

class FigureReporter : public benchmark::ConsoleReporter
{
  public:
    struct Figure
    {
        double time = 0;
        bool fromMedian = false;
    };

    FigureReporter () : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            Figure& f = figures_[run.run_name.function_name];
            if (median || !f.fromMedian)
                f = {run.GetAdjustedCPUTime (), median};
        }
    }

  protected:
    // The benchmark's figure, or nullptr when it did not run or took no time.
    const Figure* figure (const std::string& name) const
    {
        const auto it = figures_.find (name);
        return it == figures_.end () || it->second.time <= 0 ? nullptr : &it->second;
    }

  private:
    std::map<std::string, Figure> figures_;
};

} // namespace tevlo_bench
