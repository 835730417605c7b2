// Headless Chromium driven through the DevTools protocol over a pipe
// (--remote-debugging-pipe: commands on the browser's fd 3, answers on its
// fd 4, each a JSON text ended by a zero byte), so a test can load a page,
// read its DOM as it changes and take a screenshot, with no port of its own.
#pragma once

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable; it is passed on so that the browser
// inherits the test's environment.
extern char** environ;

namespace veldra::test {

// Owns one browser process, its two pipe ends and its profile directory. Call open() before
// evaluate(), waitUntil() or screenshot(), because these talk to the session that open() stores.
// Calls are synchronous: each sends one command and reads until its answer arrives, so an object
// is not for use from several threads at once. Failures are thrown as std::runtime_error.
class HeadlessBrowser {
public:
    // Starts the browser with a fresh profile; its output goes to `logPath`.
    HeadlessBrowser(const std::string& program, const std::string& logPath) {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/veldra-chromium-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no profile directory");
        profile_ = pattern;
        int toBrowser[2];
        int fromBrowser[2];
        // Close-on-exec keeps these descriptors out of the browser; it gets just the copies made
        // for it below. If it inherited our write end, closing that end here would not signal the
        // end of input to it.
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes for the browser");
        }
        writeFd_ = toBrowser[1];
        readFd_ = fromBrowser[0];
        // The page address stays last, because the insertion below puts its option just before the
        // final element.
        std::vector<std::string> args = {program,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + profile_,
                                         "--remote-debugging-pipe",
                                         "about:blank"};
        // The sandbox refuses to run as root; elsewhere it stays on.
        if (::geteuid() == 0) args.insert(args.end() - 1, "--no-sandbox");
        // argv points into the strings of `args`, so `args` must not change from here until the
        // spawn. execve needs the null pointer at the end.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 3 and 4 stay
        // open in the browser.
        posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
        posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Has to come after descriptor 1 is opened on the log, as the actions run in order;
        // standard error then goes to the same log.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        // With the browser's ends closed in this process, the browser holds the write end, and
        // read() reports end of file once it has gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        // posix_spawn returns the error number and leaves the pid unspecified on failure.
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
    }

    ~HeadlessBrowser() {
        if (pid_ > 0) {
            try {
                // Uses send(), not call(): the browser may end before it answers, and reap() does
                // the waiting.
                send("Browser.close", Json::Value(Json::objectValue), "");
            } catch (const std::exception&) {
                // Killed below.
            }
            reap();
        }
        if (writeFd_ >= 0) ::close(writeFd_);
        if (readFd_ >= 0) ::close(readFd_);
        std::error_code ignored;
        // Comes after reap(), because a running browser would still write into its profile.
        std::filesystem::remove_all(profile_, ignored);
    }
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // Opens a tab at `url` and attaches to it; later calls talk to that tab.
    void open(const std::string& url, int width = 1280, int height = 1600) {
        Json::Value params(Json::objectValue);
        // The tab starts empty so that the window size is already set when the real page loads.
        params["url"] = "about:blank";
        const std::string target = call("Target.createTarget", params, "")["targetId"].asString();
        Json::Value attach(Json::objectValue);
        attach["targetId"] = target;
        // In flat mode a command for the tab carries its session id at the top level of the
        // message, which is where send() puts it.
        attach["flatten"] = true;
        session_ = call("Target.attachToTarget", attach, "")["sessionId"].asString();
        Json::Value metrics(Json::objectValue);
        metrics["width"] = width;
        metrics["height"] = height;
        metrics["deviceScaleFactor"] = 1;
        metrics["mobile"] = false;
        call("Emulation.setDeviceMetricsOverride", metrics, session_);
        Json::Value navigate(Json::objectValue);
        navigate["url"] = url;
        call("Page.navigate", navigate, session_);
    }

    // The value of a JavaScript expression in the tab (JSON-serialisable).
    Json::Value evaluate(const std::string& expression) {
        Json::Value params(Json::objectValue);
        params["expression"] = expression;
        // Asks for the value itself; otherwise an object would come back as a remote handle.
        params["returnByValue"] = true;
        const Json::Value result = call("Runtime.evaluate", params, session_);
        if (result.isMember("exceptionDetails")) {
            throw std::runtime_error("script failed: " + expression);
        }
        // An expression that gives undefined has no "value" member, so the result is a JSON null.
        return result["result"]["value"];
    }

    // Polls the expression every 50 ms until it is true; false when the
    // time is up.
    bool waitUntil(const std::string& expression, int timeoutMs) {
        // While the page is still loading its elements may be missing: an
        // exception counts as "not yet".
        const std::string guarded =
            "(() => { try { return (" + expression + "); } catch (e) { return false; } })()";
        // The deadline is checked between polls. One evaluate() call has its own budget of
        // kCallBudgetMs, so a slow answer can make the wait longer than timeoutMs.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const Json::Value value = evaluate(guarded);
            // Only a real boolean counts. An expression that yields an element or a number keeps
            // the loop waiting, so compare it or put !! in front.
            if (value.isBool() && value.asBool()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void screenshot(const std::string& path) {
        Json::Value params(Json::objectValue);
        params["format"] = "png";
        const std::string data =
            call("Page.captureScreenshot", params, session_)["data"].asString();
        std::ofstream out(path, std::ios::binary);
        const std::string png = base64Decoded(data);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    }

private:
    // Time for one command and its answer, 20 seconds, including the events skipped in between.
    static constexpr int kCallBudgetMs = 20000;

    Json::Value call(const std::string& method, const Json::Value& params,
                     const std::string& session) {
        const int id = send(method, params, session);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallBudgetMs);
        // Events are skipped until the answer with our id; bounded by the budget.
        for (;;) {
            const Json::Value message = receive(deadline);
            // An event has no "id", which reads as null and converts to 0. Ids start at 1, so an
            // event never matches.
            if (message["id"].asInt() != id) continue;
            if (message.isMember("error")) {
                throw std::runtime_error(method + ": " + message["error"]["message"].asString());
            }
            return message["result"];
        }
    }

    int send(const std::string& method, const Json::Value& params, const std::string& session) {
        Json::Value message(Json::objectValue);
        message["id"] = ++lastId_;
        message["method"] = method;
        message["params"] = params;
        if (!session.empty()) message["sessionId"] = session;
        Json::StreamWriterBuilder writer;
        // Writes the JSON without line breaks or indentation. A zero character inside a string is
        // escaped, so the zero byte added below can end the message without ambiguity.
        writer["indentation"] = "";
        std::string text = Json::writeString(writer, message);
        text.push_back('\0');
        // A write to a pipe may take just part of the text, so the loop goes on from the first
        // byte not yet sent.
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::write(writeFd_, text.data() + sent, text.size() - sent);
            if (n <= 0) throw std::runtime_error("the browser went away");
            sent += static_cast<std::size_t>(n);
        }
        return lastId_;
    }

    // Returns the next complete message, whatever it is. Bytes after its zero byte stay in buffer_
    // for the next call, so one read may bring several messages and one message may need several
    // reads.
    Json::Value receive(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const std::size_t end = buffer_.find('\0');
            if (end != std::string::npos) {
                const std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                Json::Value message;
                std::string errors;
                std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
                if (!reader->parse(text.data(), text.data() + text.size(), &message, &errors)) {
                    throw std::runtime_error("unreadable message from the browser");
                }
                return message;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) throw std::runtime_error("the browser did not answer in time");
            pollfd ready{readFd_, POLLIN, 0};
            // A timeout and an interrupted poll both go round again, and the check above ends the
            // loop once the time is used up.
            if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(readFd_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the browser closed its pipe");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Waits up to five seconds for the browser to end, then kills it.
    void reap() {
        // 100 rounds of 50 ms make the five seconds. WNOHANG makes waitpid return at once while
        // the browser still runs.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // Collects six bits per character and takes out a byte whenever eight are there. For "TW" the
    // digits are 19 and 22, so value is 19 * 64 + 22 = 1238 with 12 bits; shifting right by 4
    // gives 77, 'M', and 4 bits stay for the next byte.
    static std::string base64Decoded(const std::string& text) {
        std::string out;
        unsigned value = 0;
        int bits = 0;
        for (char c : text) {
            int digit = -1;
            if (c >= 'A' && c <= 'Z') digit = c - 'A';
            if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
            if (c >= '0' && c <= '9') digit = c - '0' + 52;
            if (c == '+') digit = 62;
            if (c == '/') digit = 63;
            if (digit < 0) continue;  // padding
            // Bits already written out stay in `value` and drift off its top; the mask below keeps
            // them out of the next byte.
            value = (value << 6) | static_cast<unsigned>(digit);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<char>((value >> bits) & 0xFF));
            }
        }
        return out;
    }

    // -1 means that there is no process to end.
    pid_t pid_ = -1;
    int writeFd_ = -1;
    int readFd_ = -1;
    int lastId_ = 0;
    std::string profile_;
    // Empty until open() has attached to a tab; a command with an empty session goes to the
    // browser itself.
    std::string session_;
    std::string buffer_;
};

}  // namespace veldra::test
