// The goals: this release's, through the drops and at the processor counts they name; then the earlier call-level ones.
#include "limit.h"
#include "report_view.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

std::string At(const TPass& pass) {
    return " at " + std::to_string(pass.processors) + " processor" + (pass.processors == 1 ? "" : "s");
}

const TWorkload* Named(const TRunRecord& run, const std::string& name) {
    for (const TWorkload& w : run.workloads)
        if (w.name == name) return &w;
    return nullptr;
}

// The row a goal reads: the drop, or, with no drop row in this pass, nothing (the goal is not shown).
struct TDropView {
    const TWorkload* workload = nullptr;
    std::string why;  // why there is no figure, when there is none
};

TDropView DropOf(const TRunRecord& run, const TPass& pass, const std::string& name) {
    TDropView found;
    found.workload = Named(run, name);
    if (!found.workload)
        found.why = "not in this run (--only)";
    else if (pass.skipped.count(name))
        found.why = "not run: " + pass.skipped.at(name);
    else if (pass.noDrop.count(name))
        found.why = "no drop row: " + pass.noDrop.at(name);
    else if (!TView(pass, *found.workload, kDropKey).Ran())
        found.why = "the drops failed";
    return found;
}

}  // namespace

std::vector<TGoal> ReleaseGoals(const TRunRecord& run) {
    std::vector<TGoal> goals;
    if (run.passes.empty()) return goals;
    // Each goal through a drop, or a line saying why this run cannot show it.
    auto throughDrop = [&](const TPass& pass, const std::string& name, const std::string& what, auto figure) {
        const TDropView d = DropOf(run, pass, name);
        if (!d.why.empty()) {
            goals.push_back({name + At(pass) + ", " + what + ": " + d.why, false, false});
            return;
        }
        const TView v(pass, *d.workload, kDropKey);
        figure(v);
    };
    for (const TPass& pass : run.passes) {
        // Judged by the balanced limit; two processors leave less room than more do.
        const double least = pass.processors <= 2 ? 0.95 : 0.9;
        const std::string goal = "through a drop: whole path >= " + Fixed(least, 2) + " of the balanced limit";
        throughDrop(pass, "text", goal, [&](const TView& v) {
            const double share = v.OfLimit("wemble");
            goals.push_back({"text" + At(pass) + ", " + goal + ": " + Fixed(share, 3) + " (" +
                                 Fixed(v.OfLimit("wemble", kEqualSharesKey), 3) + " of the equal shares)",
                             share >= least});
        });
        throughDrop(pass, "text", "size <= 1.002 x gzip -6", [&](const TView& v) {
            const double size = v.SizeRatio();
            goals.push_back({"text" + At(pass) + ": size <= 1.002 x gzip -6: " + Fixed(size, 4), size <= 1.002});
        });
    }
    // Memory at 16 workers: what --workers gives the component in the call-level runs.
    double most = -1;
    std::string where;
    for (const TPass& pass : run.passes)
        for (const TWorkload& w : run.workloads)
            for (const TScreen& screen : pass.screens) {
                const TView v(pass, w, WembleKey(screen));
                if (v.Ran() && v.RssMiB() > most) most = v.RssMiB(), where = w.name + At(pass);
            }
    const std::string memory = "peak RSS <= 64 MiB above idle at 16 workers";
    if (run.options.workers >= 16)
        goals.push_back({memory + " (--workers " + std::to_string(run.options.workers) + "): at most " +
                             Fixed(most, 1) + " MiB (" + where + ")",
                         most >= 0 && most <= 64.0});
    else
        goals.push_back(
            {memory + ": not shown, the component had " +
                 (run.options.workers > 0 ? std::to_string(run.options.workers) : std::string("one a processor")) +
                 " (at most " + Fixed(most, 1) + " MiB, " + where + "); --workers 16 shows it",
             false, false});

    // The rest at two processors, or the fewest this run has.
    const TPass& fewest = run.passes.front();
    if (const TWorkload* random = Named(run, "random2g"); random && !fewest.skipped.count("random2g")) {
        const TView v(fewest, *random, WembleKey(fewest.screens.front()));
        const std::string pigz = v.Peer("pigz");
        const double vsPigz = v.Ratio(pigz);
        goals.push_back(
            {"random2g" + At(fewest) + ": speed >= 8.0 x " + pigz + ": " + Fixed(vsPigz, 2), vsPigz >= 8.0});
    } else {
        goals.push_back({"random2g" + At(fewest) + ": speed >= 8.0 x pigz: " +
                             (random ? "not run: " + fewest.skipped.at("random2g") : std::string("not in this run")),
                         false, false});
    }
    throughDrop(fewest, "small", "through a drop: speed >= 1.5 x one gzip -k -6 process", [&](const TView& v) {
        const double vsGzip = v.Plain("gzip -6");
        goals.push_back({"small files" + At(fewest) + ", through a drop: speed >= 1.5 x one gzip -k -6 process: " +
                             Fixed(vsGzip, 2) + " (" + Fixed(v.Fair("gzip -6"), 2) + " against gzip --synchronous)",
                         vsGzip >= 1.5});
    });
    throughDrop(
        fewest, "small-delete", "through a drop: speed >= 1.2 x gzip -6 and >= 3.5 x gzip -6 --synchronous",
        [&](const TView& v) {
            const double plain = v.Plain("gzip -6"), synchronous = v.Fair("gzip -6");
            goals.push_back({"small files, deleted after" + At(fewest) +
                                 ", through a drop: speed >= 1.2 x one gzip -6 process (no syncs): " + Fixed(plain, 2),
                             plain >= 1.2});
            goals.push_back(
                {"small files, deleted after" + At(fewest) +
                     ", through a drop: speed >= 3.5 x one gzip -6 --synchronous process: " + Fixed(synchronous, 2),
                 synchronous >= 3.5});
        });
    return goals;
}

std::vector<TGoal> EarlierGoals(const TRunRecord& run) {
    std::vector<TGoal> goals;
    if (run.passes.empty()) return goals;
    const TPass& pass = run.passes.front();
    const TScreen& screen = pass.screens.front();
    const std::string pigz = PeerKey(pass.peers, "pigz");
    bool uiAllPass = true;
    std::string uiWorst;
    double uiWorstValue = 0;
    auto sizeGoal = [&](const TWorkload& w, const TView& v, double limit, const std::string& than) {
        const double size = v.SizeRatio();
        goals.push_back({w.name + ": size <= " + than + ": " + Fixed(size, 4), size <= limit});
    };
    auto pigzGoal = [&](const TWorkload& w, const TView& v, double least) {
        const double vsPigz = v.Ratio(pigz);
        goals.push_back({w.name + ": speed >= " + Fixed(least, 1) + " x " + pigz + ": " + Fixed(vsPigz, 2) + " (" +
                             Fixed(v.Ratio(pigz, true), 2) + " against pigz " + (v.Synced() ? "without" : "with") +
                             " an fsync of its output)",
                         vsPigz >= least});
    };
    for (const TWorkload& w : run.workloads) {
        // The drop through a FUSE mount has no goal of its own; its skip is said with its figures.
        if (!w.mount.empty() && pass.skipped.count(w.name)) continue;
        if (pass.skipped.count(w.name)) {
            goals.push_back({w.name + ": not run (" + pass.skipped.at(w.name) + ")", false});
            continue;
        }
        const TView v(pass, w, WembleKey(screen));
        if (!v.Ran()) {
            goals.push_back({w.name + ": WEMBLE's runs failed", false});
            continue;
        }
        const double ui = v.UiCpu();
        // A deleting run adds the read-back's own passes (one per 64 KiB read back, not per
        // chunk) and the removals' waits; its figure is printed in the table but is not the
        // per-chunk cost this goal is about.
        if (!std::isnan(ui) && !w.deletes) {
            if (ui > 3.0) uiAllPass = false;
            if (ui >= uiWorstValue) {
                uiWorstValue = ui;
                uiWorst = w.name;
            }
        }
        // Looking for stretches to store must not cost compressible data its size.
        if (w.name == "text" || w.name == "code" || w.name == "mixed" || w.name == "text2g") {
            const double overLimit = v.SizeRatio() / v.SizeRatio(kEqualSharesKey);
            if (!std::isnan(overLimit))
                goals.push_back({w.name +
                                     ": size <= 1.001 x the same pieces without the search for stored stretches: " +
                                     Fixed(overLimit, 4),
                                 overLimit <= 1.001});
        }
        // The whole path against what libdeflate alone does on as many threads, on the input in memory.
        auto limitGoal = [&](double least) {
            const double share = v.OfLimit("wemble");
            goals.push_back(
                {w.name + ": whole path >= " + Fixed(least, 2) + " of the limit: " + Fixed(share, 3), share >= least});
        };
        if (w.name == "text" || w.name == "text2g") {
            limitGoal(0.9);
            sizeGoal(w, v, 1.002, "1.002 x gzip -6");
            pigzGoal(w, v, w.name == "text" ? 1.3 : 1.6);
        } else if (w.name == "code") {
            sizeGoal(w, v, 1.003, "1.003 x gzip -6");
            pigzGoal(w, v, 1.3);
        } else if (w.name == "random2g") {
            pigzGoal(w, v, 8.0);
            sizeGoal(w, v, 1.0, "gzip -6's");
        } else if (w.name == "mixed") {
            sizeGoal(w, v, 1.003, "1.003 x gzip -6");
        } else if (w.name == "small") {
            const double vsGzip = v.Ratio("gzip -6");
            goals.push_back({"small files: speed >= 1.5 x one gzip -k -6 process: " + Fixed(vsGzip, 2) +
                                 (v.Synced() ? " against gzip --synchronous (" : " (") +
                                 Fixed(v.Ratio("gzip -6", true), 2) +
                                 (v.Synced() ? " against plain gzip)" : " against gzip --synchronous)"),
                             vsGzip >= 1.5});
        } else if (w.name == "small-delete") {
            const double plain = v.Plain("gzip -6"), synchronous = v.Fair("gzip -6");
            goals.push_back(
                {"small files, deleted after: speed >= 1.2 x one gzip -6 process (no syncs): " + Fixed(plain, 2),
                 plain >= 1.2});
            goals.push_back(
                {"small files, deleted after: speed >= 3 x one gzip -6 --synchronous process: " + Fixed(synchronous, 2),
                 synchronous >= 3.0});
        }
        const double rss = v.RssMiB();
        goals.push_back({w.name + ": peak RSS <= 64 MiB above idle: " + Fixed(rss, 1) + " MiB", rss <= 64.0});
    }
    // A run whose workloads went through no window (the component alone, or without an X server)
    // measured no UI work: there is nothing to judge, rather than a failure.
    if (!uiWorst.empty())
        goals.push_back(
            {"UI work (CPU) per chunk <= 3 us average (worst: " + uiWorst + ", " + Fixed(uiWorstValue, 2) + " us)",
             uiAllPass});
    return goals;
}

}  // namespace bench
