// Fuzzing SAC images with mutants of the files in fixtures/sac_seeds: a
// file is read into an image or refused with a message; an image's samples
// come out with a finite start and a positive rate or not at all; a trace
// row made of them goes back into an image. Never a crash, a hang, an
// allocation the file does not back, or a failure without a message.
#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../../../platform/fuzz_support.h"
#include "queue_text.h"
#include "tabdb.h"
#include "waveseg.h"
#include "zusac.h"

TEST(ZusacFuzz, MutatedFilesGiveImagesOrError)
{
    std::vector<std::string> seeds =
        fuzz::seeds_in_folder(std::string(QV_SOURCE_DIR) + "/tests/lib/utility/zelkutil/fixtures/sac_seeds");
    ASSERT_FALSE(seeds.empty());
    // Header words that matter, in the machine's order: counts, versions,
    // types, huge and non-finite floats.
    auto w = [](auto v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    fuzz::Mutator m(seeds,
                    {w(int32_t(6)), w(int32_t(1)), w(int32_t(10)), w(int32_t(0x7fffffff)), w(int32_t(-1)),
                     w(int32_t(-12345)), w(-12345.0f), w(0.0f), w(-0.01f), w(3e38f), w(INFINITY), w(NAN),
                     w(1e-45f), std::string(8, '\0'), "BHZ_00", "-12345  "},
                    1 << 12);
    const std::string path = std::string("/tmp/zusac_fuzz_") + std::to_string(getpid()) + ".sac";
    DbCursor tr = trace_new();
    DbCursor db = db_temporary("css3.0");
    DbCursor origin = db_locate(db, NULL, "origin", NULL, NULL);
    take_queue();

    long images = 0, rows = 0;
    long tried = fuzz::run(m, [&](const std::string &bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ZUSac *s = zusac_read_from_file_zusac(path.c_str(), NULL, NULL);
        if (!s) {
            if (take_queue().empty()) {
                ADD_FAILURE() << "refused without a message: " << fuzz::shown(bytes);
                return false;
            }
            return true;
        }
        images++;
        bool ok = true;
        int n = 0;
        double t0 = 0, rate = 0;
        float *data = NULL;
        char seg[4] = "";
        int rc = zusac_getdata_zusac(s, &n, &t0, &rate, &data, seg);
        if (rc < 0 && take_queue().empty()) {
            ADD_FAILURE() << "getdata failed without a message: " << fuzz::shown(bytes);
            ok = false;
        }
        if (rc == 0 && n > 0 && (!isfinite(t0) || !(rate > 0) || !isfinite(rate))) {
            ADD_FAILURE() << "samples from " << t0 << " at " << rate << " per second: " << fuzz::shown(bytes);
            ok = false;
        }
        free(data);
        DbCursor t = tr, o = origin;
        if (ok && zusac_getevent_zusac(s, &t, &o) == 0) {
            rows++;
            ZUSac *back = zusac_create(NULL, NULL);
            if (zusac_putevent_zusac(back, t, o) < 0 && take_queue().empty()) {
                ADD_FAILURE() << "putevent failed without a message: " << fuzz::shown(bytes);
                ok = false;
            }
            zusac_free_zusac(back);
            trace_free(t);
            db_compact(t);
        }
        take_queue();
        zusac_free_zusac(s);
        return ok;
    });
    unlink(path.c_str());
    trace_free_table(tr);
    db_close(db);
    printf("%ld files tried, %ld images, %ld trace rows\n", tried, images, rows);
}
