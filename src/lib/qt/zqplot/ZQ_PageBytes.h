#ifndef ZQ_PAGEBYTES_H
#define ZQ_PAGEBYTES_H

#include <QByteArray>
#include <QIODevice>
#include <climits>
#include <new>
#include <string.h>

#include "ZQ_DrawingShort.h"

// Where a PDF writer puts a page made in memory: the bytes it writes, kept
// in a block of ours that grows here, where a block that cannot be had is
// caught and the page refused (Qt's own buffer would throw the shortage
// out of the writer's frames, or drop the rest of the page with a warning
// alone). Whatever the writer says afterwards, a page cut short here is no
// page (cutShort). What the writer is told:
// - Fail: that every write from the first shortage on failed; it goes on
//   to its end, and nothing may be thrown through it (a page painted under
//   a catch that ends the process on any shortage).
// - Stop: the first shortage is thrown by stop() (which must throw, and
//   something the painting's caller catches as a refusal), stopping the
//   page at once: the writer would go on to its tail, whose fonts take
//   blocks it does not check. Later writes (the painter ended as it is
//   given up) are let go.
class ZQ_PageBytes final : public QIODevice {
  public:
    enum Shortage { Fail, Stop };
    ZQ_PageBytes(QByteArray *bytes, Shortage shortage, void (*stop)() = nullptr)
        : bytes(bytes), shortage(shortage), stop(stop)
    {
    }
    bool cutShort() const { return short_of_memory; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return bytes->size(); }

  protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        if (short_of_memory) return shortage == Stop ? len : -1;
        const qint64 at = pos();
        if (len < 0 || at < 0 || at + len > (qint64)INT_MAX) return fail();
        try {
            if (at + len > bytes->size()) bytes->resize((int)(at + len));
        } catch (const std::bad_alloc &) {
            return fail();
        }
        if (bytes->size() < at + len) return fail();
        memcpy(bytes->data() + at, data, (size_t)len);
        return len;
    }

  private:
    qint64 fail()
    {
        short_of_memory = true;
        ZQ_note_allocation_failed();
        if (shortage == Stop && stop != nullptr) stop();
        return -1;
    }
    QByteArray *bytes;
    Shortage shortage;
    void (*stop)();
    bool short_of_memory = false;
};

#endif
