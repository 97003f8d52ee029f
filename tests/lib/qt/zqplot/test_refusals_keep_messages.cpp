// A refused configure of any item kind answers with its own reason and
// leaves alone what another thread queued meanwhile, also when putting the
// item's old settings back runs out of memory (the allocator stand-in,
// where it is preloaded, fails one allocation after another of a refused
// polypoint configure).
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basekit.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {

// A thread that queues its messages and keeps running until told to take
// them back, as a cache's thread that reads tables while the script's
// commands fail.
class Bystander {
public:
    explicit Bystander(int count) : count_(count)
    {
        thread_ = std::thread([this] {
            long mark = log_queue_mark();
            for (int i = 0; i < count_; i++) log_message(0, "bystander message %d\n", i);
            std::unique_lock<std::mutex> lock(m_);
            queued_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return done_; });
            char *t = log_take_own_since(mark);
            taken_ = t ? t : "(null)";
            free(t);
        });
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return queued_; });
    }
    // What the thread finds of its own messages at the end.
    std::string finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
            cv_.notify_all();
        }
        thread_.join();
        return taken_;
    }
    std::string expected() const
    {
        std::string e;
        for (int i = 0; i < count_; i++) e += "bystander message " + std::to_string(i) + "\n";
        return e;
    }

private:
    int count_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool queued_ = false, done_ = false;
    std::string taken_;
};

// A configure sent as the Python module sends it, the register left as it is.
Reply configure_keeping_register(ZQ_GraphicsServer *server, const QString &handle,
                                 const std::vector<std::pair<const char *, const char *>> &pairs)
{
    ZQ_GraphicsServer_command *command = new ZQ_GraphicsServer_command();
    command->name = "configure";
    command->handle = handle;
    for (const auto &p : pairs) command->config.append(ZQ_GraphicsServer_config_arg(p.first, p.second));
    ZQ_GraphicsServer_response *response = nullptr;
    Reply r;
    r.rc = ZQ_GraphicsServer_send_pvt(server, command, &response);
    if (response != nullptr) {
        r.has_reply = true;
        r.status = response->status;
        r.text = response->text;
        delete response;
    }
    return r;
}

typedef long (*control_f)(void);

}  // namespace

TEST(RefusedConfigures, AnotherThreadsMessagesSurviveEveryItemKind)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString map = ok(server, "map", viewport);
            ok(server, "map_setdefaults", map);
            struct Kind {
                QString handle;
                std::vector<std::pair<const char *, const char *>> pairs;
                const char *reason;
            };
            // Each with a setting changed before the refused one, so that
            // the refusal puts it back.
            const std::vector<Kind> kinds = {
                {viewport, {{"fill", "white"}, {"fill_frame", "no-such-colour"}}, "no-such-colour"},
                {ok(server, "axes", viewport), {{"color_numbers", "red"}, {"color_labels", "no-such-colour"}},
                 "no-such-colour"},
                {ok(server, "text", viewport, {"t", "0", "0"}),
                 {{"color_background", "red"}, {"color_text", "no-such-colour"}}, "no-such-colour"},
                {ok(server, "polyline", viewport), {{"color_outline", "red"}, {"color_fill", "no-such-colour"}},
                 "no-such-colour"},
                {ok(server, "polypoint", viewport), {{"color_outline", "red"}, {"color_fill", "no-such-colour"}},
                 "no-such-colour"},
                {map, {{"fill_water", "blue"}, {"fill_land", "no-such-colour"}}, "no-such-colour"},
                {ok(server, "mapevents", viewport), {{"auto_center", "yes"}, {"show_detections", "perhaps"}},
                 "perhaps"},
                {ok(server, "textpopup", viewport), {{"timeout", "2"}, {"opacity", "not-a-number"}}, "not-a-number"},
                {ok(server, "map_gettaskbar", map), {{"taskbar_background", "no-such-colour"}}, "no-such-colour"},
            };
            takeRegister();
            Bystander other(50);
            for (const Kind &k : kinds) {
                SCOPED_TRACE(s(k.handle));
                Reply r = configure_keeping_register(server, k.handle, k.pairs);
                EXPECT_EQ(r.rc, -1);
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(s(r.text).find(k.reason), std::string::npos) << s(r.text);
                EXPECT_EQ(s(r.text).find("bystander"), std::string::npos) << s(r.text);
                // What the send queued of its own goes; the other thread's stay.
                free(log_take_own_since(0));
            }

            // The polypoint's refusal again, with one allocation after
            // another failing, where the stand-in is preloaded.
            auto arm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_arm"));
            auto disarm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_disarm"));
            const QString pp = kinds[4].handle;
            if (arm != nullptr) {
                for (long n = 1;; n++) {
                    SCOPED_TRACE(n);
                    setenv("QV_FAIL_ALLOC", std::to_string(n).c_str(), 1);
                    arm();
                    Reply r;
                    try {
                        r = configure_keeping_register(server, pp,
                                                       {{"color_outline", "green"},
                                                        {"font", "Sans 12"},
                                                        {"color_fill", "no-such-colour"}});
                    } catch (const std::bad_alloc &) {
                        // The sender's own record could not be made: refused
                        // before it was sent (a MemoryError in a script).
                        r.rc = -1;
                    }
                    long made = disarm();
                    EXPECT_EQ(r.rc, -1);
                    free(log_take_own_since(0));
                    if (n > made || n >= 400) break;
                }
                unsetenv("QV_FAIL_ALLOC");
                // The item still answers as before.
                Reply r = configure_keeping_register(server, pp, {{"color_fill", "no-such-colour"}});
                EXPECT_NE(s(r.text).find("no-such-colour"), std::string::npos) << s(r.text);
                free(log_take_own_since(0));
                EXPECT_EQ(configure_keeping_register(server, pp, {{"color_fill", "blue"}}).rc, 0);
            }
            EXPECT_EQ(other.finish(), other.expected());
            takeRegister();
        });
    });
}
