// Address space held back for the allocation that would otherwise fail inside Qt's own code.
#pragma once

#include <cstddef>

// While one exists, an allocation by operator new that finds the address space used up gets
// this reserve given back to the system, and is tried again, instead of failing. Qt cannot
// survive a failure in parts of its painting (it throws through a held lock, and every later
// paint waits for it for ever), and most of what it allocates goes through operator new. The
// reserve is taken again (Retake) once the event under way has ended, as far as room allows.
// One per process: operator new's handler is the process's own.
class TShortageReserve {
public:
    explicit TShortageReserve(std::size_t bytes) noexcept;
    ~TShortageReserve();
    TShortageReserve(const TShortageReserve&) = delete;
    TShortageReserve& operator=(const TShortageReserve&) = delete;

    // Maps the reserve again if it was given back; cheap while it is held.
    static void Retake() noexcept;
};
