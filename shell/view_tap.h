// What a caller may put between the jobs and the window's own views.
#pragma once

#include <functional>

// The jobs' three views (jobs/job_view.h), only named here, so that the window's header stays
// clear of the jobs.
class IBatchEvents;
class IProgressView;
class IUserInteraction;

// The window's three views as a tap is given them and gives them back: references only, each call
// made on the view itself.
struct TWindowViews {
    IProgressView& progress;
    IUserInteraction& user;
    IBatchEvents& events;
};

// Given the views the window answers the jobs with, gives the ones the jobs are to call. A caller
// that watches the jobs' calls (the benchmark's stopwatch, a test that logs the labels) returns
// views of its own that forward to the window's; an empty tap leaves the window's in place.
using TViewTap = std::function<TWindowViews(const TWindowViews& window)>;
