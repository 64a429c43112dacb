// How the report reads one processor count's figures: WEMBLE's rows of a workload against its peers and the limit.
#pragma once

#include "drop_runs.h"
#include "measure.h"
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline constexpr double kNs = 1e9;

inline std::string Fixed(double value, int decimals) {
    if (std::isnan(value) || std::isinf(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline double Seconds(std::int64_t ns) { return static_cast<double>(ns) / kNs; }

// One of WEMBLE's rows for a workload: a call-level run on a screen, or the drop on the program.
struct TRow {
    std::string key;    // the contender's name
    std::string label;  // how the tables name it beside the workload
    bool drop = false;
};

// The call-level rows, one a screen, then the drop row when the workload has one in this pass.
inline std::vector<TRow> Rows(const TPass& pass, const TWorkload& workload) {
    std::vector<TRow> rows;
    for (const TScreen& screen : pass.screens) rows.push_back({WembleKey(screen), screen.key, false});
    if (HasDropRow(workload) && !pass.noDrop.count(workload.name))
        rows.push_back({kDropKey, "drop on the program", true});
    return rows;
}

inline std::string Title(const TWorkload& w, const TRow& row, const TPass& pass) {
    return Rows(pass, w).size() > 1 ? w.title + ", " + row.label : w.title;
}

// One workload's figures in one of WEMBLE's rows, as the tables and goals read them.
class TView {
public:
    TView(const TPass& pass, const TWorkload& workload, const std::string& key)
        : pass_(pass), workload_(workload), byWho_(Find(pass.results, workload.name)), wemble_(Get(key)) {
        if (!wemble_) return;
        wembleS_ = Seconds(Median(wemble_->wallNs));
        // The jobs sync an output only when its source is to go; the peers get syncs exactly
        // when WEMBLE's runs made them. A drop on the program is seen from outside, where its
        // syncs are not counted: they are made when its sources go.
        synced_ = wemble_->syncCalls.empty() ? workload.deletes : Median(wemble_->syncCalls) > 0;
    }

    bool Ran() const { return wemble_ != nullptr; }
    const TSamples& Wemble() const { return *wemble_; }
    double WembleS() const { return wembleS_; }
    bool Synced() const { return synced_; }
    double MiBps() const { return static_cast<double>(workload_.inputBytes) / kMiB / wembleS_; }
    // The column name of a tool's peer in this pass ("pigz -6 -p 2").
    std::string Peer(const std::string& tool) const { return PeerKey(pass_.peers, tool); }

    // A contender's samples, when it has timings.
    const TSamples* Get(const std::string& key) const {
        if (!byWho_) return nullptr;
        auto it = byWho_->find(key);
        return it == byWho_->end() || it->second.wallNs.empty() ? nullptr : &it->second;
    }
    // Peer's time over WEMBLE's, without and with the peer's syncs; like for like picks the one
    // matching WEMBLE's run, and `other` the one that does not.
    double Plain(const std::string& key) const {
        const TSamples* peer = Get(key);
        return peer && wemble_ ? Seconds(Median(peer->wallNs)) / wembleS_ : NAN;
    }
    double Fair(const std::string& key) const {
        const TSamples* peer = Get(key);
        return peer && wemble_ ? Seconds(Median(peer->fairNs)) / wembleS_ : NAN;
    }
    double Ratio(const std::string& key, bool other = false) const { return synced_ != other ? Fair(key) : Plain(key); }
    // Bodies against gzip -6's, both without headers.
    double SizeRatio(const std::string& key = "gzip -6") const {
        const TSamples* gzip = Get("gzip -6");
        const TSamples* who = key == "gzip -6" ? wemble_ : Get(key);
        if (!gzip || !who || gzip->bodyBytes == 0 || who->bodyBytes == 0) return NAN;
        return static_cast<double>(who->bodyBytes) / static_cast<double>(gzip->bodyBytes);
    }
    double RssMiB() const { return static_cast<double>(Median(wemble_->peakAboveIdleKb)) / 1024.0; }
    double UiCpu() const { return wemble_->profileCpuUsPerChunk; }
    double UiWall() const { return MedianD(wemble_->uiUsPerChunk); }
    // WEMBLE's median time and its spread over the rounds: "0.512 (0.498-0.530 over 5)".
    std::string WembleSpread() const {
        const std::vector<std::int64_t>& times = wemble_->wallNs;
        if (times.size() < 2) return Fixed(wembleS_, 3);
        const auto [least, most] = std::minmax_element(times.begin(), times.end());
        return Fixed(wembleS_, 3) + " (" + Fixed(Seconds(*least), 3) + "-" + Fixed(Seconds(*most), 3) + " over " +
               std::to_string(times.size()) + ")";
    }
    // Another contender's speed as a share of the limit's (the balanced one, unless `limitKey`
    // names the older form): 1 is the limit itself.
    double OfLimit(const std::string& key, const std::string& limitKey = "limit") const {
        const TSamples* limit = Get(limitKey);
        const TSamples* who = key == "wemble" ? wemble_ : Get(key);
        if (!limit || !who) return NAN;
        return Seconds(Median(limit->wallNs)) / Seconds(Median(who->wallNs));
    }

private:
    static const std::map<std::string, TSamples>* Find(const TResults& results, const std::string& name) {
        auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    }

    const TPass& pass_;
    const TWorkload& workload_;
    const std::map<std::string, TSamples>* byWho_;
    const TSamples* wemble_;
    double wembleS_ = NAN;
    bool synced_ = false;
};

// A goal as the report prints it: PASS, FAIL, or, when this run cannot show it, neither.
struct TGoal {
    std::string text;
    bool pass = false;
    bool shown = true;
};

// This release's goals first, then the earlier ones, as the report lists them.
std::vector<TGoal> ReleaseGoals(const TRunRecord& run);
std::vector<TGoal> EarlierGoals(const TRunRecord& run);

}  // namespace bench
