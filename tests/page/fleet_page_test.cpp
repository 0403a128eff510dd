// SPDX-License-Identifier: GPL-2.0-or-later
// The fleet page in a real browser: Debian's chromium, headless, with
// JavaScript on (filter and sort from the address) and off (the whole table).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <sqlite3.h>

#include "fleet_scenario.h"

using namespace fleet_e2e;

namespace {

#ifndef CHROMIUM_PATH
#error "CHROMIUM_PATH names the browser, or ends in NOTFOUND"
#endif

// The path is fixed at build time, so the file is checked again when the test runs: a browser
// removed since then leads to a skipped test, not a failed one.
bool have_chromium() {
    std::string path = CHROMIUM_PATH;
    return path.find("NOTFOUND") == std::string::npos && access(path.c_str(), X_OK) == 0;
}

// chromium, headless, with a new profile in the controller's directory and
// nothing that reaches out to the network by itself; without its sandbox
// only as root, where it does not start with one.
std::vector<std::string> chromium_argv(const SimulatedServer &c) {
    static int profiles = 0;
    // The browser's own temporary files (its singleton socket) go with the
    // controller, not into the machine's /tmp.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "TMPDIR=" + c.own_tmpdir(),
                                     CHROMIUM_PATH,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--user-data-dir=" +
                                         c.path("chromium-profile-" + std::to_string(++profiles))};
    if (geteuid() == 0)
        argv.emplace_back("--no-sandbox");
    return argv;
}

// chromium on a page of the controller's directory; killed after 120 s,
// which fails the test.
RunResult browser(const SimulatedServer &c, const std::vector<std::string> &options,
                  const std::string &page) {
    std::vector<std::string> argv = chromium_argv(c);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("file://" + c.path(page));
    RunResult r = c.run_direct(argv, "", 120);
    EXPECT_FALSE(r.timed_out) << "chromium hung";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
}

// The DOM of a page loaded with JavaScript off, through the browser's
// DevTools protocol on a pipe (--dump-dom needs JavaScript for itself):
// messages are JSON texts ended by a NUL byte, on descriptors 3 and 4.
class DevToolsPipe {
  public:
    DevToolsPipe(const SimulatedServer &c, const std::string &page) {
        int to[2], from[2];
        if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::vector<std::string> argv = chromium_argv(c);
        argv.insert(argv.end(), {"--remote-debugging-pipe", "about:blank"});
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // Out of the way first: a pipe end may already be 3 or 4.
            int commands = fcntl(to[0], F_DUPFD_CLOEXEC, 10);
            int answers = fcntl(from[1], F_DUPFD_CLOEXEC, 10);
            if (dup2(commands, 3) < 0 || dup2(answers, 4) < 0)
                _exit(127);
            int null = open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
                _exit(127);
            std::vector<char *> cargv;
            for (auto &a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        out_ = to[1];
        in_ = from[0];
        url_ = "file://" + c.path(page);
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }
    ~DevToolsPipe() {
        if (out_ >= 0)
            close(out_);
        if (in_ >= 0)
            close(in_);
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            // Reaped so that no browser outlives the test; its status is of no interest.
            static_cast<void>(waitpid(pid_, nullptr, 0));
        }
    }

    // The document's outer HTML, or "" (and a test failure).
    std::string dom_without_script() {
        // Target.getTargets goes to the browser itself and not to a page, so it needs no session.
        // The session has to exist before the calls further down that pass true as their last
        // argument.
        nlohmann::json targets = call("Target.getTargets", {});
        std::string target;
        for (const auto &t : targets["targetInfos"])
            if (t["type"] == "page")
                target = t["targetId"];
        // Without a page target there is nothing to attach to, so the list that did arrive is put
        // into the failure message.
        if (target.empty()) {
            ADD_FAILURE() << "no page target: " << targets.dump();
            return "";
        }
        // With flatten set, messages for the page travel over the same pipe and are told apart by
        // their sessionId.
        session_ =
            call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
        // This has to come before Page.navigate, or the page's script would already have run and
        // changed the DOM.
        call("Emulation.setScriptExecutionDisabled", {{"value", true}}, true);
        // Page events are sent after this call; without it wait_for would sit until the deadline.
        call("Page.enable", nlohmann::json::object(), true);
        call("Page.navigate", {{"url", url_}}, true);
        // The reply to Page.navigate does not mean that the document is complete, so the DOM is
        // read after the load event.
        wait_for("Page.loadEventFired");
        // The document is fetched for its root's node id, which DOM.getOuterHTML asks for.
        nlohmann::json doc = call("DOM.getDocument", {{"depth", -1}}, true);
        nlohmann::json html = call("DOM.getOuterHTML", {{"nodeId", doc["root"]["nodeId"]}}, true);
        // When a call has answered with an empty object, the default turns the missing text into
        // an empty string.
        return html.value("outerHTML", "");
    }

    // The page at a window width, its script run or not, and the values of
    // the expressions evaluated in it once it has loaded.
    std::vector<nlohmann::json> evaluate(int width, bool script, const std::string &fragment,
                                         const std::vector<std::string> &expressions) {
        // One value comes back per expression, in the same order. The list is empty if no page
        // could be attached, so callers check its size before they index it.
        std::vector<nlohmann::json> values;
        if (!attach())
            return values;
        // Sets the layout width that the page sees as window.innerWidth, with one device pixel per
        // CSS pixel, so that measurements do not depend on the machine's screen.
        call("Emulation.setDeviceMetricsOverride",
             {{"width", width}, {"height", 1000}, {"deviceScaleFactor", 1}, {"mobile", false}},
             true);
        // This stops the page's own scripts. Runtime.evaluate still works afterwards, which is how
        // the page can be measured with JavaScript off.
        if (!script)
            call("Emulation.setScriptExecutionDisabled", {{"value", true}}, true);
        call("Page.enable", nlohmann::json::object(), true);
        // The fragment is added to the address as it stands, so it must bring its own "#", as in
        // "#outcome=failed".
        call("Page.navigate", {{"url", url_ + fragment}}, true);
        wait_for("Page.loadEventFired");
        // The expressions run one after another in the same loaded page, so a later one sees what
        // an earlier one changed. One that reads the untouched state must come before one that
        // clicks.
        for (const std::string &e : expressions) {
            nlohmann::json r =
                call("Runtime.evaluate", {{"expression", e}, {"returnByValue", true}}, true);
            // An expression that throws is reported here by its text, since its value alone would
            // not tell what went wrong.
            EXPECT_FALSE(r.contains("exceptionDetails")) << e << ": " << r.dump();
            // A failed call or a result without a value adds null instead of being left out, so
            // that the positions still match those of the expressions.
            values.push_back(r.contains("result") ? r["result"].value("value", nlohmann::json())
                                                  : nlohmann::json());
        }
        return values;
    }

  private:
    // Finds the browser's page and opens the session that later calls refer to. On false a test
    // failure is already recorded and session_ is unchanged, so the caller just returns.
    bool attach() {
        nlohmann::json targets = call("Target.getTargets", {});
        std::string target;
        for (const auto &t : targets["targetInfos"])
            if (t["type"] == "page")
                target = t["targetId"];
        if (target.empty()) {
            ADD_FAILURE() << "no page target: " << targets.dump();
            return false;
        }
        session_ =
            call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
        return true;
    }

    // Sends one request and reads until the reply with the same id arrives. Other messages met on
    // the way are stored in events_, where wait_for looks for them. A write error or a lost
    // browser gives null, with the test failure already recorded.
    nlohmann::json call(const std::string &method, const nlohmann::json &params,
                        bool in_session = false) {
        nlohmann::json message = {{"id", ++id_}, {"method", method}, {"params", params}};
        if (in_session)
            message["sessionId"] = session_;
        std::string text = message.dump();
        // The terminating NUL becomes part of the string, so text.size() counts it and the single
        // write below sends it too.
        text.push_back('\0');
        // A partial write counts as a failure as well; the rest of the message is not sent later.
        if (write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "cannot write to the browser";
            return {};
        }
        for (;;) {
            nlohmann::json reply = next();
            if (reply.is_null())
                return {};
            // An event carries no id and yields -1, which cannot match because ids count up from
            // 1. Requests are made one at a time, so comparing with the latest id is enough.
            if (reply.value("id", -1) == id_) {
                EXPECT_FALSE(reply.contains("error")) << method << ": " << reply.dump();
                // A reply without a result becomes an empty object, on which the callers' lookups
                // with a default still work.
                return reply.value("result", nlohmann::json::object());
            }
            events_.push_back(reply);
        }
    }
    // Returns once the named event has been seen, or silently when next() has given up and
    // recorded the failure itself. A matching event stays in events_, so a second wait for the
    // same name would return at once: one object is meant for one page load.
    void wait_for(const std::string &event) {
        // The event may have arrived while call() was still reading towards its reply. Waiting for
        // new messages alone would then last until the deadline.
        for (const auto &e : events_)
            if (e.value("method", "") == event)
                return;
        for (;;) {
            nlohmann::json e = next();
            if (e.is_null() || e.value("method", "") == event)
                return;
        }
    }
    // The next message; null (and a test failure) at the end or the deadline.
    nlohmann::json next() {
        // Serves a complete message from the buffer first and reads from the pipe when there is
        // none. One read may bring half a message or several, so whatever follows the NUL stays
        // for the next call.
        for (;;) {
            size_t nul = buffer_.find('\0');
            if (nul != std::string::npos) {
                std::string text = buffer_.substr(0, nul);
                buffer_.erase(0, nul + 1);
                // With exceptions switched off, text that is not JSON gives a discarded value
                // instead of throwing out of the test.
                return nlohmann::json::parse(text, nullptr, false);
            }
            // Worked out again on each round, so many small reads cannot stretch the wait beyond
            // the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline_ - std::chrono::steady_clock::now());
            pollfd p = {in_, POLLIN, 0};
            // The sign is tested before poll, because a negative timeout would make poll wait
            // without limit.
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
                ADD_FAILURE() << "the browser did not answer in time";
                return nullptr;
            }
            char chunk[65536];
            ssize_t n = read(in_, chunk, sizeof chunk);
            // poll also reports a closed pipe as ready; read then returns 0, which is how a
            // browser that has exited is noticed.
            if (n <= 0) {
                ADD_FAILURE() << "the browser closed its pipe";
                return nullptr;
            }
            // Appended by length, since the chunk may contain NUL bytes at which a C string would
            // end.
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // -1 marks a process or descriptor that does not exist, and the destructor relies on it. id_
    // is raised before use, so the first request has id 1.
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1, id_ = 0;
    // buffer_ holds bytes received but not yet handed out, which may end in the middle of a
    // message.
    std::string url_, session_, buffer_;
    std::vector<nlohmann::json> events_;
    std::chrono::steady_clock::time_point deadline_;
};

// The tree is allocated by libxml2 and must go back through xmlFreeDoc; the default deleter of
// unique_ptr would not do that.
struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};

// The DOM chromium dumped, for XPath questions.
class Dom {
  public:
    // The HTML parser builds a tree even from markup it objects to, and its complaints are
    // silenced. NONET keeps it from fetching anything. If no tree results, the test fails here and
    // later questions find no nodes.
    explicit Dom(const std::string &html)
        : doc_(htmlReadMemory(html.data(), static_cast<int>(html.size()), "dom.html", "UTF-8",
                              HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)) {
        EXPECT_TRUE(doc_) << "no DOM:\n" << html;
    }
    // Text of each node the expression selects.
    std::vector<std::string> texts(const std::string &xpath) const {
        std::vector<std::string> out;
        for (xmlNodePtr n : nodes(xpath)) {
            // xmlNodeGetContent joins the text of the node and its descendants into a new string
            // that the caller must free, so it is copied before xmlFree.
            xmlChar *t = xmlNodeGetContent(n);
            out.push_back(t ? reinterpret_cast<const char *>(t) : "");
            xmlFree(t);
        }
        return out;
    }
    size_t count(const std::string &xpath) const { return nodes(xpath).size(); }

  private:
    // Copies the pointers of the selected nodes; the nodes themselves belong to doc_ and are good
    // as long as this Dom lives. A missing document, an expression that cannot be evaluated and
    // one that selects nothing all give an empty list.
    std::vector<xmlNodePtr> nodes(const std::string &xpath) const {
        std::vector<xmlNodePtr> out;
        if (!doc_)
            return out;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc_.get());
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx);
        // The node set is null when the expression gives something other than nodes, such as a
        // number, so it is checked before the loop.
        if (result && result->nodesetval)
            for (int i = 0; i < result->nodesetval->nodeNr; i++)
                out.push_back(result->nodesetval->nodeTab[i]);
        // This frees the result and its list but not the nodes in it, which is why the copied
        // pointers stay usable.
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(ctx);
        return out;
    }
    std::unique_ptr<xmlDoc, DocFree> doc_;
};

// Opened as binary because it is used for a PNG. A file that cannot be opened gives an empty
// string, which then shows up as a mismatch in the caller's comparison.
std::string read_text_file_for_test(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the rows in the page whether shown or not; SHOWN_ROWS leaves out those with the hidden
// attribute, so the two together tell filtering from removal.
const char *const ROWS = "//table[@id='fleet']/tbody/tr";
const char *const SHOWN_ROWS = "//table[@id='fleet']/tbody/tr[not(@hidden)]";

// A column's texts of the rows an expression selects ("th" for the server).
std::vector<std::string> column(const Dom &dom, const char *rows, int td) {
    // XPath counts from 1 and td[n] skips the row's th: column 6 becomes "/td[6]", the seventh
    // cell of the row, and -1 becomes "/th".
    return dom.texts(std::string(rows) + (td < 0 ? "/th" : "/td[" + std::to_string(td) + "]"));
}

// The demo fleet after a rollout: a canary that burnt, a batch in which one
// server's burn failed, the servers after it stopped; servers with nothing
// to do, without vendor adapter, and one whose discovery failed.
class DemoFleet {
  public:
    // Its directory collects the reports, plans and outcomes, and the page is written there too.
    // Tests reach that page through this member.
    SimulatedServer controller{""};

    // The order matters: discovery provides the reports, the plans are made from them, and the
    // rollout then adds the outcomes. The page is built later, when a test calls page().
    DemoFleet() {
        // These placeholders make sure that both directories exist before plans and outcomes are
        // put into them.
        controller.write_file("reports/plan/.keep", "");
        controller.write_file("reports/outcome/.keep", "");
        controller.write_file("NICFWData.xml", CATALOG);
        // The first two and the last two numbers of each string are the vendor, device, sub-vendor
        // and sub-device of a catalog entry: 1003 with 0050 for the 10GbE model, 1007 with 0006
        // for the 40GbE one.
        const std::string ten = "15b3 1003 0200 15b3 0050", forty = "15b3 1007 0207 15b3 0006";
        // Both adapters are at 2.7.1000, behind the catalog's 2.9.1000, so this one server gives
        // two upgrade rows.
        add("db-01", "04:00.0 " + ten + " fw=2.7.1000 psid=MT_1090120019\n05:00.0 " + ten +
                         " fw=2.7.1000 psid=MT_1090120019\n");
        // The first adapter is behind and its burn is made to fail; the second is already at the
        // catalog's 2.42.5000. One server thus shows a failed row and an untouched one.
        add("db-02", "04:00.0 " + ten + " fw=2.8.1000 psid=MT_1090120019 burn_status=1 " +
                         "burn_text=-E-%20Burning%20FS2%20image%20failed:%20Flash%20timeout\n" +
                         "81:00.0 " + forty + " fw=2.42.5000 psid=MT_1090111023\n");
        add("db-03", "04:00.0 " + ten + " fw=2.7.1000 psid=MT_1090120019\n");
        add("web-01", "81:00.0 " + forty + " fw=2.42.5000 psid=MT_1090111023\n");
        // 2.9.1200 is newer than the catalog's 2.9.1000, which makes this the downgrade row.
        add("web-02", "04:00.0 " + ten + " fw=2.9.1200 psid=MT_1090120019\n");
        // This PSID is not in CATALOG, which gives the row without a catalog entry.
        add("web-03", "04:00.0 15b3 1013 0200 15b3 0003 fw=12.28.2006 psid=MT_2190110032\n");
        // The vendor is 1ff0 and not the catalog's 15B3, so discovery exits with 1 and add() files
        // the server as one without adapter.
        add("gpu-01", "82:00.0 1ff0 1572 0200 1ff0 0001\n");
        // This server exists as a report file alone: it is not in servers_, so it is neither
        // planned nor rolled out.
        controller.write_file("reports/gpu-02.failed",
                              "[ERROR]     [Fri Dec 18 09:12:44 2026] For 04:00.0 the flash tool "
                              "failed to query the firmware version\n");
        // The reviewed plans, then the rollout in canary batches: db-01;
        // then the next batch until db-02 fails; db-03 is never reached.
        for (const auto &server : servers_)
            if (controller.exists("reports/" + server.first + ".xml")) {
                RunResult plan = fleet(controller, {"plan", "reports/" + server.first + ".xml",
                                                    "reports/plan/" + server.first + ".xml"});
                // Exit code 0 means that the plan asks for a burn and 1 that it does not; anything
                // higher is an error.
                EXPECT_LE(plan.exit_code, 1) << plan.err;
            }
        for (const char *host : {"db-01", "web-01", "web-02", "web-03", "db-02"})
            roll_out(host);
    }

    // Builds the page and returns what the program wrote to standard error, so an empty string
    // means that it had nothing to complain about. Extra options go before the directory, which is
    // the last argument.
    std::string page(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"page", "--catalog", "NICFWData.xml"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("reports");
        RunResult r = fleet(controller, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.err;
    }

  private:
    // The simulated servers and the controller share this text, so the servers' discovery and the
    // page judge versions by the same catalog.
    static constexpr const char *CATALOG = R"(<?xml version="1.0" encoding="UTF-8"?>
<catalog>
  <nic name="Dual-port 10GbE adapter" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.9.1000" fwFile="fw-dual10g-2_9_1000.bin"/>
  <nic name="Dual-port 40GbE VPI adapter" venid="15B3" devid="1007" subvenid="15B3" PSID="MT_1090111023" subdevid="0006" rom="2.42.5000" fwFile="fw-dual40g-2_42_5000.bin"/>
</catalog>
)";

    // Runs discovery on a new simulated server and files the result under a name chosen by the
    // exit code: 0 gives HOST.xml, 1 gives an empty HOST.noadapter, and another code fails the
    // test. The server is kept, because roll_out later burns on the same one.
    void add(const std::string &host, const std::string &description) {
        auto s = std::make_unique<SimulatedServer>(description);
        s->write_catalog(CATALOG);
        s->add_image("fw-dual10g-2_9_1000.bin", "MT_1090120019", "2.9.1000");
        s->add_image("fw-dual40g-2_42_5000.bin", "MT_1090111023", "2.42.5000");
        RunResult r = s->run({"-d"});
        if (r.exit_code == 0)
            controller.write_file("reports/" + host + ".xml", s->file("nicdiscovery.xml"));
        else if (r.exit_code == 1)
            controller.write_file("reports/" + host + ".noadapter", "");
        else
            ADD_FAILURE() << host << ": discovery " << r.exit_code;
        servers_.emplace_back(host, std::move(s));
    }

    // What the rollout does for one server: the plan, runpak -u when the
    // plan asks for a burn, and the outcome file with this run's log lines.
    void roll_out(const std::string &host) {
        SimulatedServer *s = nullptr;
        for (auto &[name, server] : servers_)
            if (name == host)
                s = server.get();
        ASSERT_NE(s, nullptr);
        // The plan is made again at this point and replaces the one from the constructor's first
        // pass.
        RunResult plan = fleet(
            controller, {"plan", "reports/" + host + ".xml", "reports/plan/" + host + ".xml"});
        ASSERT_LE(plan.exit_code, 1) << plan.err;
        // These values stand when the plan asks for nothing: the server is untouched and has no
        // exit status.
        nlohmann::json outcome = {{"host", host},
                                  {"status", nullptr},
                                  {"outcome", "untouched"},
                                  {"log", nlohmann::json::array()}};
        if (plan.exit_code == 0) {
            // Discovery may already have written to this log. Remembering its length lets substr
            // below pick out the lines of the upgrade run alone.
            size_t before = s->log().size();
            s->write_file("plan.xml", controller.file("reports/plan/" + host + ".xml"));
            RunResult u = s->run({"-u", "plan.xml"});
            outcome["status"] = u.exit_code;
            // Nonzero exit codes are not told apart here; the exact one is kept in status.
            outcome["outcome"] = u.exit_code == 0 ? "burnt" : "failed";
            for (const std::string &line : lines_of(s->log().substr(before)))
                outcome["log"].push_back(line);
        }
        // Written for an untouched server too. A server with a burn planned and no outcome file,
        // here db-03, is the one the page calls stopped.
        controller.write_file("reports/outcome/" + host + ".json", outcome.dump());
    }

    std::vector<std::pair<std::string, std::unique_ptr<SimulatedServer>>> servers_;
};

TEST(FleetPage, DemoFleetInTheBrowser) {
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    DemoFleet f;
    EXPECT_EQ(f.page(), "");
    const std::string html = f.controller.file("reports/fleet.html");

    // Everything inline: no address of anything outside, a policy that
    // forbids loading any, and one script of its own.
    EXPECT_EQ(html.find("http:"), std::string::npos);
    EXPECT_EQ(html.find("https:"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_NE(html.find("Content-Security-Policy\" content=\"default-src 'none';"),
              std::string::npos);

    // JavaScript off: the whole table, failures first, then the stopped
    // server, then the other burns not done; no filter form.
    Dom off(DevToolsPipe(f.controller, "reports/fleet.html").dom_without_script());
    // Ten rows for eight servers, as db-01 and db-02 have two adapters each. db-02 appears twice
    // apart from itself because rows are ordered by their own state and not kept together by
    // server.
    EXPECT_EQ(column(off, ROWS, -1),
              (std::vector<std::string>{"db-02", "gpu-02", "db-03", "db-02", "web-01", "web-02",
                                        "db-01", "db-01", "gpu-01", "web-03"}));
    EXPECT_EQ(column(off, ROWS, 6),
              (std::vector<std::string>{"upgrade", "discovery failed", "upgrade", "rewrite",
                                        "rewrite", "downgrade", "upgrade", "upgrade", "no adapter",
                                        "no catalog entry"}));
    // Beside the action, what the rollout makes of it: a rewrite is Nothing
    // without the opt-in.
    EXPECT_EQ(column(off, ROWS, 7),
              (std::vector<std::string>{"upgrade", "Nothing", "upgrade", "Nothing", "Nothing",
                                        "Nothing", "upgrade", "upgrade", "Nothing", "Nothing"}));
    // The outcome belongs to the row: db-02's second adapter is untouched although the burn of its
    // first one failed.
    EXPECT_EQ(column(off, ROWS, 8),
              (std::vector<std::string>{"failed", "untouched", "stopped", "untouched", "untouched",
                                        "untouched", "burnt", "burnt", "untouched", "untouched"}));
    EXPECT_EQ(off.count(SHOWN_ROWS), 10u);
    // The form is hidden in the markup and shown by the script, so without JavaScript there are no
    // controls that do nothing.
    EXPECT_EQ(off.count("//form[@id='filters' and @hidden]"), 1u);
    // The sort buttons in the table head are likewise made by the script; the same question finds
    // nine of them further down.
    EXPECT_EQ(off.count("//thead//button"), 0u);
    // 4 + 2 + 1 + 0 + 1 makes eight adapters: the ten rows less gpu-01 and gpu-02, which have none
    // to count.
    EXPECT_EQ(off.texts("//section[@aria-labelledby='h-actions']//li"),
              (std::vector<std::string>{"4 upgrade adapters", "2 rewrite adapters",
                                        "1 downgrade adapters", "0 nothing to do adapters",
                                        "1 no catalog entry adapters"}));
    // These figures count servers, not rows, and add up to eight; db-02 is counted once, as
    // failed.
    EXPECT_EQ(off.texts("//section[@aria-labelledby='h-outcome']//li"),
              (std::vector<std::string>{"1 burnt servers", "1 failed servers",
                                        "5 untouched servers", "1 stopped servers"}));
    EXPECT_EQ(off.texts("//header//dd")[1],
              "8 (1 without vendor adapter, 1 whose discovery failed)");
    // Just the beginning is compared, because the digest that follows depends on the catalog's
    // exact bytes.
    EXPECT_EQ(off.texts("//header//dd")[3].rfind("NICFWData.xml, SHA-256 ", 0), 0u);
    // The failed burn's own log lines, and the failed discovery's.
    std::vector<std::string> failed = off.texts("//section[@aria-labelledby='h-failed']/pre");
    // Both blocks are indexed next, so a wrong count has to end the test here. The first holds the
    // text written to gpu-02.failed, the second the log of the failed upgrade.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_NE(failed[0].find("For 04:00.0 the flash tool failed"), std::string::npos);
    EXPECT_NE(failed[1].find("Upgrade failed"), std::string::npos) << failed[1];
    // Each chart tells in words what it shows.
    EXPECT_EQ(off.texts("//svg/desc")[1],
              "burnt: 1 servers; failed: 1 servers; untouched: 5 servers; stopped: 1 servers");
    EXPECT_EQ(off.texts("//svg[contains(title, '10GbE')]/title"),
              std::vector<std::string>{"Installed versions of Dual-port 10GbE adapter, PSID "
                                       "MT_1090120019, repository 2.9.1000"});
    // Five adapters have this PSID: two in db-01 and one in db-03 at 2.7.1000, one in db-02 at
    // 2.8.1000 and one in web-02 at 2.9.1200.
    EXPECT_EQ(off.texts("//svg[contains(title, '10GbE')]/desc")[0],
              "2.7.1000 (behind): 3 adapters; 2.8.1000 (behind): 1 adapters; "
              "2.9.1200 (ahead): 1 adapters");

    // JavaScript on, filtered from the address: the db servers' upgrades.
    RunResult r =
        browser(f.controller, {"--dump-dom"}, "reports/fleet.html#server=DB-0&action=upgrade");
    Dom on(r.out);
    EXPECT_EQ(on.count(ROWS), 10u) << "filtered rows stay in the page";
    // "DB-0" matches part of the name regardless of case. The action filter then drops db-02's
    // rewrite row, leaving four of the five db rows.
    EXPECT_EQ(column(on, SHOWN_ROWS, -1),
              (std::vector<std::string>{"db-02", "db-03", "db-01", "db-01"}));
    EXPECT_EQ(on.texts("//output[@id='shown']"), std::vector<std::string>{"4 of 10 rows shown"});
    EXPECT_EQ(on.count("//form[@id='filters' and not(@hidden)]"), 1u);
    EXPECT_EQ(on.count("//thead//button"), 9u);

    // Sorted by installed version, newest first, number by number (2.42
    // after 2.9 as text would have it the other way round).
    r = browser(f.controller, {"--dump-dom"}, "reports/fleet.html#sort=-installed");
    Dom sorted(r.out);
    // The two empty versions belong to gpu-01 and gpu-02, which stay last even in descending
    // order.
    EXPECT_EQ(column(sorted, ROWS, 4),
              (std::vector<std::string>{"12.28.2006", "2.42.5000", "2.42.5000", "2.9.1200",
                                        "2.8.1000", "2.7.1000", "2.7.1000", "2.7.1000", "", ""}));
    EXPECT_EQ(sorted.count("//th[@aria-sort='descending']"), 1u);

    // The picture for doc/fleet.md, taken by the same browser.
    std::filesystem::remove(FLEET_PAGE_SHOT);
    // The old picture was removed first, so a browser that writes none leaves nothing that could
    // pass the checks below.
    r = browser(f.controller,
                {"--hide-scrollbars", "--window-size=1280,1500",
                 std::string("--screenshot=") + FLEET_PAGE_SHOT},
                "reports/fleet.html");
    std::string png = read_text_file_for_test(FLEET_PAGE_SHOT);
    // The first eight bytes of a PNG file are its fixed signature.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << r.err;
    // A picture of an empty window would compress to far less than this.
    EXPECT_GT(png.size(), 20000u);
}

// The activation column tells what runpak-activate did, and of a card that
// came up unhealthy why, from the documents the history recorded.
TEST(FleetPage, ActivationShowsAnUnhealthyCard) {
    SimulatedServer c("");
    const std::string unhealthy =
        "unhealthy: reporter fw_fatal reports 2 new errors (0 before, 2 after)";
    const struct {
        const char *host, *outcome, *running;
        std::string reason;
        bool healthy;
        const char *shown;
    } cases[] = {
        {"a", "activated-live", "2.9.1000", "", true, "activated-live"},
        {"b", "activated-live", "2.9.1000", unhealthy, false, ""},
        {"c", "activated-reset", "2.9.1000", unhealthy, false, ""},
        // Waits for its reboot: its reason is no health fault.
        {"d", "pending-reboot", "2.8.1000", "unhealthy: a reason of another kind", true,
         "pending-reboot (stored 2.9.1000)"},
    };
    for (const auto &k : cases) {
        const std::string report_file = std::string("reports/") + k.host + ".xml";
        c.write_file(report_file, report({device("04:00.0", "2.8.1000", "2.9.1000", "upgrade")}));
        fetched_at(c, report_file, "2026-12-08T10:00:00Z");
        nlohmann::json health = nullptr;
        if (k.outcome[0] == 'a')
            health = {{"links", "up"},
                      {"reporters", nlohmann::json::array()},
                      {"healthy", k.healthy},
                      {"reason", k.healthy ? "" : k.reason.substr(11)}};
        const nlohmann::json doc = {{"adapters",
                                     {{{"address", "0000:04:00.0"},
                                       {"psid", "MT_1090120019"},
                                       {"running", k.running},
                                       {"stored", "2.9.1000"},
                                       {"outcome", k.outcome},
                                       {"reason", k.reason},
                                       {"health", health}}}},
                                    {"status", k.healthy ? 0 : 2}};
        const std::string doc_file = std::string("reports/activation/") + k.host + ".json";
        c.write_file(doc_file, doc.dump());
        fetched_at(c, doc_file, "2026-12-08T11:00:00Z");
    }
    RunResult r = fleet(c, {"record", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = fleet(c, {"page", "--db", "reports/fleet.db", "-o", "page.html"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Dom dom(c.file("page.html"));
    const std::vector<std::string> headers = dom.texts("//table[@id='fleet']/thead/tr/th");
    const auto at = std::find(headers.begin(), headers.end(), "Activation");
    ASSERT_NE(at, headers.end()) << testing::PrintToString(headers);
    EXPECT_EQ(column(dom, ROWS, -1), (std::vector<std::string>{"a", "b", "c", "d"}));
    std::vector<std::string> expected;
    for (const auto &k : cases)
        expected.push_back(*k.shown ? k.shown : std::string(k.outcome) + ", " + unhealthy);
    EXPECT_EQ(column(dom, ROWS, static_cast<int>(at - headers.begin())), expected);
}

// Report values are outside input: markup in them stays text, in the table,
// the charts and the log lines, whether the page's script runs or not.
TEST(FleetPage, MarkupInValuesStaysText) {
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    SimulatedServer c("");
    const std::string script = "<script>document.title='owned'</script>";
    const std::string img = "<img src=x onerror=\"document.title='owned'\">";
    // Escapes a value for a double-quoted XML attribute, so that the report's reader gets the
    // original markup back: "<i>" becomes "&lt;i>", as ">" may stand as it is.
    auto attr = [](const std::string &v) {
        std::string out;
        for (char ch : v)
            out += ch == '<'   ? "&lt;"
                   : ch == '"' ? "&quot;"
                   : ch == '&' ? "&amp;"
                               : std::string(1, ch);
        return out;
    };
    // The server's name comes from the report's file name, so the name itself carries a quote and
    // a tag. The product and firmware ids carry the other two pieces of markup.
    c.write_file("reports/x\"<i>y.xml",
                 "<tarn_rom_discovery><devices><device><product_id value=\"" + attr(img) +
                     "\"/><busnumber value=\"04\"/><devicenumber value=\"00\"/>"
                     "<funcnumber value=\"0\"/><fw_item><type value=\"ROM\"/>"
                     "<firmware_id value=\"" +
                     attr(script) +
                     "\"/><version value=\"2.9.1000\"/>"
                     "<active_version value=\"2.7.1000\"/><action value=\"upgrade\"/>"
                     "</fw_item></device></devices></tarn_rom_discovery>\n");
    // The inner braces hold two plain strings, which makes log a JSON array of two lines and not
    // an object with one key.
    c.write_file("reports/outcome/x\"<i>y.json", nlohmann::json{{"host", "x\"<i>y"},
                                                                {"status", 2},
                                                                {"outcome", "failed"},
                                                                {"log", {script, img}}}
                                                     .dump());
    RunResult r = fleet(c, {"page", "-o", "page.html", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (bool js : {true, false}) {
        SCOPED_TRACE(js ? "JavaScript on" : "JavaScript off");
        // Both ways end in the same kind of DOM, so one set of checks covers the page as the
        // script leaves it and as it was written.
        Dom dom(js ? browser(c, {"--dump-dom"}, "page.html").out
                   : DevToolsPipe(c, "page.html").dom_without_script());
        // Had the firmware id become markup, there would be a second script element.
        EXPECT_EQ(dom.count("//script"), 1u) << "only the page's own script";
        EXPECT_EQ(dom.count("//img"), 0u);
        // An i element could come from the tag in the server's name.
        EXPECT_EQ(dom.count("//i"), 0u);
        // The full path leaves out the title elements inside the charts. The count is asserted
        // because the text is indexed next.
        ASSERT_EQ(dom.count("/html/head/title"), 1u);
        EXPECT_EQ(dom.texts("/html/head/title")[0].find("owned"), std::string::npos);
        EXPECT_EQ(column(dom, ROWS, -1), std::vector<std::string>{"x\"<i>y"});
        EXPECT_EQ(column(dom, ROWS, 2), std::vector<std::string>{img});
        EXPECT_EQ(column(dom, ROWS, 3), std::vector<std::string>{script});
        // Both log lines appear as written, in order, and each is ended by a newline.
        EXPECT_EQ(dom.texts("//section[@aria-labelledby='h-failed']/pre"),
                  std::vector<std::string>{script + "\n" + img + "\n"});
        // The firmware id is part of a chart's title, and contains() compares decoded text: a
        // match means that the tag is there as characters.
        EXPECT_EQ(dom.count("//svg[contains(title, '<script>')]"), 1u);
    }
}

} // namespace

namespace {

// The first column of the first row of a question to the database.
std::string db_value(const std::string &path, const std::string &sql) {
    // Opened read-only, so a question cannot alter the recording it checks. A failure to open or
    // prepare is recorded and gives an empty string, as do a missing row and a null value.
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    std::string out;
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied into
    // out first.
    if (s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
        out = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    // The statement goes before the connection, since sqlite3_close refuses to close while a
    // statement is open.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// "1,234": as the page writes counts.
std::string grouped(const std::string &digits) {
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes where the number of digits left is a multiple of three: for "1207" at i = 1
        // three are left, giving "1,207". The test of i keeps "600" from becoming ",600".
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// A fleet of 1,207 servers recorded twice, a week apart: the second
// discovery finds half of them upgraded; then a rollout burns some, fails
// two, and one burnt adapter waits for its reboot.
class RecordedFleet {
  public:
    SimulatedServer c{""};
    // The numbered web servers. With three gpu, three lost and one nic server the fleet comes to
    // 1,207.
    static constexpr int SERVERS = 1200;

    // The two discoveries write to the same report files, so the database is the one place where
    // both are kept. The page is made at the end, from the database.
    RecordedFleet() {
        discover("2026-12-01T10:00:00Z", 0);
        c.write_file("reports/gpu-1.noadapter", "");
        c.write_file("reports/gpu-2.noadapter", "");
        c.write_file("reports/gpu-3.noadapter", "");
        // A model whose version labels are long.
        c.write_file("reports/nic-1.xml", report({device("04:00.0", "12.28.2006", "12.28.2006",
                                                         "Nothing", "MT_2190110032")}));
        for (const char *f : {"reports/gpu-1.noadapter", "reports/gpu-2.noadapter",
                              "reports/gpu-3.noadapter", "reports/nic-1.xml"})
            fetched_at(c, f, "2026-12-01T10:00:00Z");
        // The first state must be recorded before the next discover() overwrites the reports of
        // the web servers.
        record();
        // Half of 1,200: web-0000 to web-0599 now report 2.9.1000, the others still 2.8.1000.
        discover("2026-12-08T10:00:00Z", SERVERS / 2);
        for (int i = 1; i <= 3; i++) {
            std::string f = "reports/lost-" + std::to_string(i) + ".failed";
            c.write_file(f, "the flash tool failed to query the firmware version\n");
            fetched_at(c, f, "2026-12-08T10:00:00Z");
        }
        // Takes the last ten servers, web-1199 down to web-1190, which lie in the half that still
        // needs the upgrade. The first two, web-1199 and web-1198, fail and the other eight are
        // burnt.
        for (int i = 0; i < 10; i++) {
            std::string host = name(SERVERS - 1 - i);
            c.write_file("reports/plan/" + host + ".xml", c.file("reports/" + host + ".xml"));
            // The times follow the order of a real rollout: report at 10:00, plan at 11:00,
            // outcome at 11:30 and activation at 11:40. An outcome older than its report would not
            // describe the state after it.
            fetched_at(c, "reports/plan/" + host + ".xml", "2026-12-08T11:00:00Z");
            nlohmann::json outcome = {{"host", host},
                                      {"status", i < 2 ? 2 : 0},
                                      {"outcome", i < 2 ? "failed" : "burnt"},
                                      {"log", nlohmann::json::array({"burn of " + host})}};
            c.write_file("reports/outcome/" + host + ".json", outcome.dump());
            fetched_at(c, "reports/outcome/" + host + ".json", "2026-12-08T11:30:00Z");
        }
        // web-1197 is the first server of the loop above whose burn succeeded (i = 2), so a stored
        // 2.9.1000 waiting for a reboot fits its outcome.
        const std::string active = name(SERVERS - 3);
        c.write_file("reports/activation/" + active + ".json",
                     R"({"adapters": [{"address": "04:00.0", "psid": "MT_1090120019",
                         "running": "2.8.1000", "stored": "2.9.1000",
                         "outcome": "pending-reboot", "reason": ""}], "status": 3})");
        fetched_at(c, "reports/activation/" + active + ".json", "2026-12-08T11:40:00Z");
        record();
        RunResult r = fleet(c, {"page", "--db", "reports/fleet.db", "-o", "page.html"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }

    // The page of the database as runpak-fleet writes it at a time (UTC).
    RunResult page_at(const std::string &when, std::vector<std::string> args) const {
        struct tm tm {};
        EXPECT_NE(strptime(when.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << when;
        args.insert(args.begin(), {"env", "SOURCE_DATE_EPOCH=" + std::to_string(timegm(&tm)),
                                   RUNPAK_FLEET_PATH, "page", "--db", "reports/fleet.db"});
        return c.run_direct(args);
    }

    // Pads to four digits, so 7 gives "web-0007" and 1199 gives "web-1199". The length is compared
    // first because the subtraction is unsigned and would wrap for a longer number.
    static std::string name(int i) {
        std::string digits = std::to_string(i);
        return "web-" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
    }
    std::string db() const { return c.path("reports/fleet.db"); }

  private:
    // Every server's report; those from `upgraded` on at 2.9.1000.
    void discover(const std::string &when, int upgraded) {
        // Servers numbered below `upgraded` report 2.9.1000 and the action Nothing; the rest
        // report 2.8.1000 and upgrade. With 0 no server counts as done.
        for (int i = 0; i < SERVERS; i++) {
            bool done = upgraded && i < upgraded;
            std::string f = "reports/" + name(i) + ".xml";
            c.write_file(f, report({device("04:00.0", done ? "2.9.1000" : "2.8.1000", "2.9.1000",
                                           done ? "Nothing" : "upgrade")}));
            fetched_at(c, f, when);
        }
    }
    void record() {
        RunResult r = fleet(c, {"record", "reports"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
};

// Whether any element sticks out of the window to the right.
const char *const OVERFLOW_JS = "document.documentElement.scrollWidth <= window.innerWidth + 1";
// Labels of the version charts that reach into their bars.
const char *const LABELS_INTO_BARS_JS = R"(
  Array.from(document.querySelectorAll('.models svg:not(.over-time)')).reduce(function (n, svg) {
    var texts = svg.querySelectorAll('text[x="0"]'), rects = svg.querySelectorAll('rect');
    for (var i = 0; i < texts.length; i++) {
      var b = texts[i].getBBox();
      if (b.x + b.width > rects[i].x.baseVal.value) n++;
    }
    return n;
  }, 0))";
// Asks for the computed style and not the hidden attribute, so a style rule that overrides the
// attribute would be noticed.
const char *const FORM_DISPLAY_JS = "getComputedStyle(document.getElementById('filters')).display";
const char *const HEADLINE_JS = "document.querySelector('#failed-servers b').textContent";
// Every link of the headline leads to a row of the table.
const char *const HEADLINE_LINKS_JS = R"(
  Array.from(document.querySelectorAll('#failed-servers a')).every(function (a) {
    var row = document.querySelector(a.getAttribute('href'));
    return row && row.closest('#fleet') !== null &&
           row.querySelector('th').textContent === a.textContent;
  }) && document.querySelectorAll('#failed-servers a').length)";
const char *const SERVERS_JS = "document.querySelectorAll('header dd')[1].textContent";
const char *const SHOWN_JS = "document.getElementById('shown').textContent";

// The page of the database in the browser at a wide and a narrow window,
// with JavaScript on and off: nothing sticks out, the filter form shows
// only where it works, labels stay beside their bars, and the headline
// figures are the database's.
TEST(FleetPage, FromTheDatabaseInTheBrowser) {
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    RecordedFleet f;
    const std::string db = f.db();
    // Servers whose latest report is a failed discovery, and whose latest
    // outcome since their report failed.
    const std::string failed = db_value(
        db, "SELECT (SELECT COUNT(*) FROM reports r WHERE kind = 'discovery failed' AND fetched "
            "= (SELECT MAX(fetched) FROM reports WHERE host = r.host)) + (SELECT COUNT(*) FROM "
            "outcomes WHERE outcome = 'failed')");
    // Three lost servers and two failed burns. Pinning the number first means that the page is
    // later compared with a known figure and not just with whatever the query returned.
    ASSERT_EQ(failed, "5");
    const std::string servers = db_value(db, "SELECT COUNT(DISTINCT host) FROM reports");
    const std::string without = db_value(db, "SELECT COUNT(DISTINCT host) FROM reports WHERE "
                                             "kind = 'no adapter'");
    // 1,200 web servers plus three gpu, three lost and one nic.
    EXPECT_EQ(servers, "1207");

    for (int width : {1400, 400})
        for (bool script : {true, false}) {
            SCOPED_TRACE(std::to_string(width) + " px, JavaScript " + (script ? "on" : "off"));
            // The DevToolsPipe is a temporary that ends with this statement. The browser is
            // therefore gone, and its profile directory free, before the next combination starts
            // another.
            std::vector<nlohmann::json> v =
                DevToolsPipe(f.c, "page.html")
                    .evaluate(width, script, "",
                              {OVERFLOW_JS, LABELS_INTO_BARS_JS, FORM_DISPLAY_JS, HEADLINE_JS,
                               HEADLINE_LINKS_JS, SERVERS_JS});
            // evaluate() returns an empty list when it finds no page, so the size is asserted
            // before the values are indexed.
            ASSERT_EQ(v.size(), 6u);
            // True means that the page fits: the content may be at most one pixel wider than the
            // window.
            EXPECT_EQ(v[0], true) << "the page is wider than the window";
            EXPECT_EQ(v[1], 0) << "labels run into their bars";
            EXPECT_EQ(v[2], script ? "flex" : "none");
            EXPECT_EQ(v[3], failed);
            // The expression gives the number of links when all of them lead to the right row and
            // false when one does not, so 5 confirms both at once.
            EXPECT_EQ(v[4], 5);
            // Spelled out, the page must read "1,207 (3 without vendor adapter, 3 whose discovery
            // failed)".
            EXPECT_EQ(v[5], grouped(servers) + " (" + without +
                                " without vendor adapter, 3 whose discovery failed)");
        }

    // The outcome filter from the address; a changed filter goes back into it.
    std::vector<nlohmann::json> v =
        DevToolsPipe(f.c, "page.html")
            .evaluate(1400, true, "#outcome=failed",
                      {SHOWN_JS,
                       "var s = document.querySelector('#filters input[name=server]');"
                       "s.value = 'web-119';"
                       "s.dispatchEvent(new Event('input', {bubbles: true}));"
                       "location.hash + ' ' + document.getElementById('shown').textContent"});
    ASSERT_EQ(v.size(), 2u);
    // Two and not five: the three lost servers failed in discovery, and their outcome is not
    // "failed".
    EXPECT_EQ(v[0], "2 of 1,207 rows shown");
    // Setting a value from a script fires no event, so the expression sends the input event itself
    // before it reads the address. The two failed burns, web-1199 and web-1198, both contain
    // "web-119", so the count stays at two.
    EXPECT_EQ(v[1], "#outcome=failed&server=web-119 2 of 1,207 rows shown");

    // One summary row per server, which opens to its rows.
    const char *const VISIBLE_JS =
        "Array.from(document.querySelectorAll('#fleet tbody "
        "tr:not(.srv)')).filter(function (r) { return !r.hidden; })"
        ".map(function (r) { return r.cells[0].textContent; }).join(' ')";
    // The second expression reads the rows before the click in the third, which shows that the
    // groups start closed.
    v = DevToolsPipe(f.c, "page.html")
            .evaluate(1400, true, "#group=server",
                      {"document.querySelectorAll('tr.srv').length", VISIBLE_JS,
                       std::string("var b = document.querySelector('tr.srv button'); b.click(); "
                                   "b.textContent + ' | ' + ") +
                           VISIBLE_JS});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], 1207);
    EXPECT_EQ(v[1], "");
    // The first summary row is that of lost-1; after the click its single row is the one that
    // shows.
    EXPECT_EQ(v[2], "lost-1: 1 row, discovery failed, untouched | lost-1");

    // Without the script: the last report's time and age, the adapter that
    // waits for its reboot, and the charts over time.
    Dom off(DevToolsPipe(f.c, "page.html").dom_without_script());
    // The same index as in RecordedFleet's constructor, where the activation file is written; the
    // two have to change together.
    const std::string active = RecordedFleet::name(RecordedFleet::SERVERS - 3);
    EXPECT_EQ(off.texts("//table[@id='fleet']/tbody/tr[th='" + active + "']/td[10]"),
              std::vector<std::string>{"pending-reboot (stored 2.9.1000)"});
    std::vector<std::string> reported =
        off.texts("//table[@id='fleet']/tbody/tr[th='web-0000']/td[9]");
    ASSERT_EQ(reported.size(), 1u);
    // The age after the bracket depends on the day the test runs, so the comparison stops there.
    EXPECT_EQ(reported[0].rfind("2026-12-08T10:00 (", 0), 0u) << reported[0];
    // One chart over time for each of the two PSIDs in the recording.
    EXPECT_EQ(off.count("//svg[contains(@class, 'over-time')]"), 2u);
    std::vector<std::string> over =
        off.texts("//svg[contains(@class, 'over-time') and contains(title, 'MT_1090120019')]/desc");
    ASSERT_EQ(over.size(), 1u);
    // The first recording has the 1,200 web servers at 2.8.1000.
    EXPECT_EQ(over[0].rfind("2026-12-01: 2.8.1000 1,200; ", 0), 0u) << over[0];
    // The second recording splits them in half. The eight burns of the rollout do not shift these
    // figures, because no report was fetched after them.
    EXPECT_NE(over[0].find(": 2.8.1000 600, 2.9.1000 600"), std::string::npos) << over[0];
}

} // namespace

namespace {

// The baseline of the recorded fleet: its 10GbE adapters at 2.9.1000; the
// model of nic-1 is not pinned.
const char *const RECORDED_BASELINE =
    "adapters:\n"
    "  - psid: MT_1090120019\n"
    "    target: 2.9.1000\n"
    "    sha256: "
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n";

// The servers whose rows say "stale" in the Reported column (td 9).
std::vector<std::string> stale_servers(const Dom &dom) {
    std::vector<std::string> servers =
        dom.texts("//table[@id='fleet']/tbody/tr[contains(td[9], ' stale')]/th");
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

// The headline names failed discoveries (no usable report) apart from
// failed rollouts, each a link to its row, and counts the servers whose
// latest report is older than --stale-after days (7 by default), which the
// table marks stale; a wrong number of days is refused.
TEST(FleetPage, HeadlineSeparatesFailuresAndCountsStaleReports) {
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    RecordedFleet f;
    // Two days after the second discovery: the servers reported only on
    // 2026-12-01 (gpu-1 to gpu-3, nic-1) are nine days old.
    const std::string when = "2026-12-10T10:00:00Z";
    ASSERT_EQ(f.page_at(when, {"-o", "stale.html"}).exit_code, 0);
    Dom off(DevToolsPipe(f.c, "stale.html").dom_without_script());
    EXPECT_EQ(off.texts("//p[@id='failed-servers']/b"), std::vector<std::string>{"5"});
    EXPECT_EQ(off.texts("//*[@id='failed-discoveries']/b"), std::vector<std::string>{"3"});
    EXPECT_EQ(off.texts("//*[@id='failed-discoveries']/a"),
              (std::vector<std::string>{"lost-1", "lost-2", "lost-3"}));
    EXPECT_EQ(off.texts("//*[@id='failed-rollouts']/b"), std::vector<std::string>{"2"});
    EXPECT_EQ(off.texts("//*[@id='failed-rollouts']/a"),
              (std::vector<std::string>{"web-1198", "web-1199"}));
    EXPECT_EQ(off.texts("//p[@id='stale-servers']"),
              std::vector<std::string>{
                  "4 servers with a stale report (older than 7 days), marked in the table"});
    EXPECT_EQ(stale_servers(off), (std::vector<std::string>{"gpu-1", "gpu-2", "gpu-3", "nic-1"}));

    // The threshold by option: what is stale, and the headline's count.
    struct Case {
        const char *days;
        size_t stale;
        const char *why;
    } cases[] = {
        {"1", 1207, "two days old is stale after one day"},
        {"9", 0, "nine days old is not older than nine days"},
        {"8", 4, "nine days old is older than eight"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        RunResult r = f.page_at(when, {"--stale-after", c.days, "-o", "stale.html"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Dom page(f.c.file("stale.html"));
        EXPECT_EQ(page.texts("//p[@id='stale-servers']/b"),
                  std::vector<std::string>{grouped(std::to_string(c.stale))});
        EXPECT_EQ(stale_servers(page).size(), c.stale);
    }
    for (const char *days : {"0", "-1", "7x", "", "1e3", "99999999999"}) {
        RunResult r = f.page_at(when, {"--stale-after", days, "-o", "bad.html"});
        EXPECT_EQ(r.exit_code, 64) << days;
        EXPECT_NE(r.err.find("--stale-after takes a number of days"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(f.c.exists("bad.html"));
}

// The texts of the elements the selector finds that do not render on one
// line (a name broken at a hyphen takes two), "" when all do.
std::string broken_names_js(const std::string &selector) {
    return "Array.from(document.querySelectorAll('" + selector +
           "')).filter(function (e) {"
           "  var w = document.createTreeWalker(e, NodeFilter.SHOW_TEXT), n, lines = {};"
           "  while ((n = w.nextNode())) {"
           "    var r = document.createRange(); r.selectNodeContents(n);"
           "    Array.from(r.getClientRects()).forEach(function (b) {"
           "      if (b.width > 0) lines[Math.round(b.bottom)] = 1; }); }"
           "  return Object.keys(lines).length > 1; }).map(function (e) { return e.textContent; "
           "}).join(' ')";
}
// Whether the table is no wider than its box, which would scroll it sideways.
const char *const TABLE_FITS_JS = "document.querySelector('#fleet').scrollWidth <= "
                                  "document.querySelector('#fleet').parentNode.clientWidth";
// "block" where the rows are blocks, "table-row" where they are a table's.
const char *const ROW_DISPLAY_JS =
    "getComputedStyle(document.querySelector('#fleet tbody tr')).display";
// The commas of the headline that begin a line, away from their name.
const char *const COMMAS_FIRST_JS = R"(
  (function () {
    var h = document.getElementById('failed-servers'), start = Infinity, n, bad = 0;
    h.querySelectorAll('a').forEach(function (a) {
      start = Math.min(start, a.getBoundingClientRect().left);
    });
    var w = document.createTreeWalker(h, NodeFilter.SHOW_TEXT);
    while ((n = w.nextNode()))
      if (n.data.charAt(0) === ',') {
        var r = document.createRange();
        r.setStart(n, 0);
        r.setEnd(n, 1);
        if (r.getBoundingClientRect().left <= start + 1) bad++;
      }
    return bad;
  })())";
// The rows whose action or outcome cell lies outside the window.
const char *const CELLS_OUTSIDE_JS = R"(
  Array.from(document.querySelectorAll('#fleet tbody tr')).filter(function (tr) {
    return [tr.cells[6], tr.cells[8]].some(function (td) {
      var b = td.getBoundingClientRect();
      return b.width === 0 || b.left < 0 || b.right > window.innerWidth;
    });
  }).length)";

// Names never break inside (a server name at a hyphen, in the headline or
// the table), a name too long for its place is cut with the whole of it in
// its title, and at 400 px the table's rows are blocks that show action and
// outcome without sideways scrolling; with JavaScript on and off.
TEST(FleetPage, NamesWholeAndNarrowRowsInTheBrowser) {
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    SimulatedServer c("");
    const std::string longest = "compute-rack-17-row-c-node-0042-spare-for-the-storage-cluster";
    std::vector<std::string> failed_burns;
    for (int i = 0; i < 40; i++) {
        std::string host = "rack-" + std::to_string(10 + i) + "-node-" + std::to_string(100 + i);
        if (i % 2) {
            c.write_file("reports/" + host + ".failed", "the flash tool failed\n");
            continue;
        }
        c.write_file("reports/" + host + ".xml",
                     report({device("04:00.0", "2.8.1000", "2.9.1000", "upgrade")}));
        c.write_file(
            "reports/outcome/" + host + ".json",
            nlohmann::json{
                {"host", host}, {"status", 2}, {"outcome", "failed"}, {"log", {"burn of " + host}}}
                .dump());
    }
    c.write_file("reports/" + longest + ".failed", "the flash tool failed\n");
    ASSERT_EQ(fleet(c, {"page", "-o", "page.html", "reports"}).exit_code, 0);

    for (int width : {400, 1400})
        for (bool script : {true, false}) {
            SCOPED_TRACE(std::to_string(width) + " px, JavaScript " + (script ? "on" : "off"));
            std::vector<nlohmann::json> v =
                DevToolsPipe(c, "page.html")
                    .evaluate(
                        width, script, "",
                        {broken_names_js("#failed-servers a"), broken_names_js("#fleet tbody th"),
                         broken_names_js("#fleet tbody td:nth-child(5)"), OVERFLOW_JS,
                         TABLE_FITS_JS, CELLS_OUTSIDE_JS, ROW_DISPLAY_JS,
                         "document.querySelectorAll('#failed-servers a').length", COMMAS_FIRST_JS});
            ASSERT_EQ(v.size(), 9u);
            EXPECT_EQ(v[0], "") << "headline names broken";
            EXPECT_EQ(v[1], "") << "server names broken in the table";
            EXPECT_EQ(v[2], "") << "PSIDs broken in the table";
            EXPECT_EQ(v[3], true) << "the page is wider than the window";
            EXPECT_EQ(v[4], true) << "the table scrolls sideways";
            EXPECT_EQ(v[5], 0) << "rows whose action or outcome is out of sight";
            EXPECT_EQ(v[6], width == 400 ? "block" : "table-row");
            EXPECT_EQ(v[7], 41);
            EXPECT_EQ(v[8], 0) << "commas that begin a line";
        }

    // The long name whole in the title of the headline's link and of the
    // table's cell.
    Dom page(c.file("page.html"));
    EXPECT_EQ(page.count("//*[@id='failed-discoveries']/a[@title='" + longest + "' and .='" +
                         longest + "']"),
              1u);
    EXPECT_EQ(page.count("//table[@id='fleet']/tbody/tr/th/span[@class='cut' and @title='" +
                         longest + "']"),
              1u);
}

// The page names the baseline it judges by; each model's chart over time
// has a legend, dates and a count axis, its versions in the colours of the
// model's installed versions; the fleet's compliance per recorded day is
// drawn from the database, and a page without history or baseline says so.
TEST(FleetPage, BaselineAndChartsOverTimeInTheBrowser) {
    if (!have_chromium())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    RecordedFleet f;
    f.c.write_file("baseline.yml", RECORDED_BASELINE);
    RunResult sum = f.c.run_direct({"sha256sum", "baseline.yml"});
    ASSERT_EQ(sum.exit_code, 0) << sum.err;
    ASSERT_EQ(
        f.page_at("2026-12-10T10:00:00Z", {"--baseline", "baseline.yml", "-o", "b.html"}).exit_code,
        0);

    Dom off(DevToolsPipe(f.c, "b.html").dom_without_script());
    std::vector<std::string> facts = off.texts("//header//dd");
    ASSERT_EQ(facts.size(), 5u);
    EXPECT_EQ(facts[4], "baseline.yml, SHA-256 " + sum.out.substr(0, 64));
    const std::string chart = "//svg[contains(@class, 'over-time') and contains(title, "
                              "'MT_1090120019')]";
    std::vector<std::string> texts = off.texts(chart + "/text");
    for (const char *label : {"2026-12-01", "2026-12-10", "0", "600", "1,200", "adapters"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end()) << label;
    EXPECT_EQ(off.texts(chart + "/following-sibling::ul[1][@class='legend']/li"),
              (std::vector<std::string>{"2.8.1000", "2.9.1000"}));
    EXPECT_EQ(off.texts("//svg[contains(@class, 'compliance')]/desc"),
              std::vector<std::string>{
                  "2026-12-01: 0 of 1,201 (0.0%); 2026-12-08: 600 of 1,201 (50.0%)"});

    // The colour of each version the same in the model's two charts, and
    // different versions in different colours.
    const char *const COLOURS_JS = R"(
      (function () {
        var fig = Array.from(document.querySelectorAll('.models figure')).filter(function (f) {
          return f.querySelector('.over-time') && f.textContent.indexOf('MT_1090120019') >= 0;
        })[0];
        var bars = fig.querySelector('svg:not(.over-time)');
        var installed = {};
        Array.from(bars.querySelectorAll('text[x="0"]')).forEach(function (t, i) {
          installed[t.textContent.split(' ')[0]] =
            getComputedStyle(bars.querySelectorAll('rect')[i]).fill;
        });
        return Array.from(fig.querySelectorAll('.legend li')).map(function (li) {
          var key = getComputedStyle(li.querySelector('.key')).backgroundColor;
          return li.textContent + (installed[li.textContent] === key ? ' same ' : ' differs ') +
                 key;
        });
      })())";
    for (bool script : {true, false}) {
        SCOPED_TRACE(script ? "JavaScript on" : "JavaScript off");
        std::vector<nlohmann::json> v =
            DevToolsPipe(f.c, "b.html").evaluate(1400, script, "", {COLOURS_JS});
        ASSERT_EQ(v.size(), 1u);
        ASSERT_EQ(v[0].size(), 2u) << v[0].dump();
        std::string older = v[0][0], newer = v[0][1];
        EXPECT_EQ(older.rfind("2.8.1000 same ", 0), 0u) << older;
        EXPECT_EQ(newer.rfind("2.9.1000 same ", 0), 0u) << newer;
        EXPECT_NE(older.substr(older.find("rgb")), newer.substr(newer.find("rgb")));
    }

    // Without history, and without baseline: said, not an empty chart.
    Dom dir_page(f.c.file("page.html"));
    EXPECT_EQ(dir_page.count("//svg[contains(@class, 'compliance')]"), 0u);
    EXPECT_NE(
        dir_page.texts("//section[@aria-labelledby='h-compliance']/p")[0].find("No baseline given"),
        std::string::npos);
    ASSERT_EQ(
        fleet(f.c, {"page", "--baseline", "baseline.yml", "-o", "d.html", "reports"}).exit_code, 0);
    Dom no_history(f.c.file("d.html"));
    EXPECT_EQ(no_history.count("//svg[contains(@class, 'compliance')]"), 0u);
    EXPECT_NE(
        no_history.texts("//section[@aria-labelledby='h-compliance']/p")[0].find("No history"),
        std::string::npos);
}

} // namespace

namespace {

// The page of 10,000 servers with two adapters each stays under 5 MB, from
// the directory and from the database with a baseline, every report stale,
// every server burnt or failed: what each row can carry.
TEST(FleetPage, TenThousandServersUnderFiveMegabytes) {
    SimulatedServer c("");
    for (int i = 0; i < 10000; i++) {
        std::string digits = std::to_string(i);
        const std::string host = "node-" + std::string(5 - digits.size(), '0') + digits;
        std::string f = "reports/" + host + ".xml";
        c.write_file(f, report({device("04:00.0", i % 3 ? "2.9.1000" : "2.8.1000", "2.9.1000",
                                       i % 3 ? "rewrite" : "upgrade"),
                                device("05:00.0", "2.8.1000", "2.9.1000", "upgrade")}));
        fetched_at(c, f, "2026-12-01T10:00:00Z");
        std::string o = "reports/outcome/" + host + ".json";
        c.write_file(o, nlohmann::json{{"host", host},
                                       {"status", i % 100 ? 0 : 2},
                                       {"outcome", i % 100 ? "burnt" : "failed"},
                                       {"log", nlohmann::json::array()}}
                            .dump());
        fetched_at(c, o, "2026-12-01T11:00:00Z");
    }
    c.write_file("baseline.yml", RECORDED_BASELINE);
    RunResult r = fleet(c, {"record", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct Page {
        std::vector<std::string> args;
        const char *out;
        bool from_history;
    } pages[] = {
        {{"page", "-o", "dir.html", "reports"}, "dir.html", false},
        {{"page", "--db", "reports/fleet.db", "--baseline", "baseline.yml", "-o", "db.html"},
         "db.html",
         true},
    };
    for (const Page &p : pages) {
        SCOPED_TRACE(p.out);
        r = fleet(c, p.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string page = c.file(p.out);
        EXPECT_LT(page.size(), 5000000u);
        // Each adapter has its row; from the database every report is stale.
        Dom dom(page);
        EXPECT_EQ(dom.count(ROWS), 20000u);
        if (p.from_history) {
            EXPECT_EQ(dom.texts("//p[@id='stale-servers']/b"), std::vector<std::string>{"10,000"});
        }
    }
}

} // namespace
