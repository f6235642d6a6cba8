// Indexing and search beside notmuch on one generated Maildir of mixed messages (plain, HTML,
// attachments, large). Indexing: the raw messages parsed as a body fetch parses them and written
// with bodies and full text; each indexer runs as its own process, so its peak memory is its own.
// Search: the store's own calls against `notmuch search`, less notmuch's start-up.
// Run through bench/store/run_index_compare.sh.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tovrin_providers_imap/provider.hpp"
#include <sqlite3.h>

#include "fresh_store.hpp"
#include "tovrin_store/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Indexing and searching happen in separate processes, so the account id has to be this same
// constant in each of them for a search to find what --index wrote.
const tovrin_domain::AccountId kAccount = tovrin_domain::AccountId::parse("0badcafe-0000-4000-8000-000000000002");

// Draws n words from a vocabulary built once with its own fixed seed, so the caller's generator
// decides only which words are picked, not what they look like.
std::string words(std::mt19937& rng, int n) {
    static const std::vector<std::string> vocabulary = [] {
        std::vector<std::string> v;
        std::mt19937 r(11);
        for (int i = 0; i < 8000; ++i) {
            std::string s;
            const int len = 3 + static_cast<int>(r() % 8);
            for (int k = 0; k < len; ++k) s += static_cast<char>('a' + r() % 26);
            v.push_back(s);
        }
        return v;
    }();
    std::string out;
    for (int i = 0; i < n; ++i) {
        // The separator goes before a word, so the first line holds 13 words, later ones 14, and
        // the text has no line end after its last word.
        if (i) out += (i % 14 == 13) ? ".\r\n" : " ";
        // Cubing u favours low indexes: u = 0.5 gives 0.125 * 7999, index 999, so about half of
        // all draws fall on the first 1,000 of 8,000 words, giving common and rare words as real
        // text has.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        out += vocabulary[static_cast<std::size_t>(std::pow(u, 3.0) * (vocabulary.size() - 1))];
    }
    return out;
}

// Characters are drawn straight from the alphabet instead of encoding real bytes; only the size
// matters, 20,000 bytes becoming 26,666 characters.
std::string base64_of(std::mt19937& rng, std::size_t bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes * 4 / 3; ++i) {
        out += alphabet[rng() % 64];
        // Breaks the line after every 76th character, the longest line MIME allows for base64.
        if (i % 76 == 75) out += "\r\n";
    }
    return out + "\r\n";
}

// Message i of the corpus: mostly plain, some HTML, some with an attachment, a few large.
// "project" is in nearly every message, "zanzibar" in a handful, the phrase in about 2 %.
std::string message(int i) {
    // The seed depends on i alone, so message i is the same in every run, whatever the corpus
    // size. The unsigned multiplication wraps, which is well defined.
    std::mt19937 rng(static_cast<unsigned>(i) * 2654435761u);
    const int kind = i % 20;
    // 200 to 799 words, before the marker words that the queries look for.
    std::string text = words(rng, 200 + static_cast<int>(rng() % 600));
    if (i % 25 != 0) text += " project " + words(rng, 5);
    // With the default 5,000 messages this hits i = 3, 1703 and 3403, so the rare word has three
    // matches.
    if (i % 1700 == 3) text += " zanzibar";
    if (i % 50 == 7) text += " quarterly budget review " + words(rng, 4);
    // One message in twenty gets 40,000 more words, roughly 300 KB at three to ten letters a word.
    if (kind == 19) text += "\r\n" + words(rng, 40000);
    std::string head = "From: Sender " + std::to_string(i % 200) + " <sender" + std::to_string(i % 200) +
                       "@example.org>\r\nTo: reader@example.org\r\nSubject: " + words(rng, 5) + " " +
                       std::to_string(i) + "\r\nDate: Mon, " + std::to_string(1 + i % 28) +
                       " Jan 2024 10:00:00 +0000\r\nMessage-ID: <corpus" + std::to_string(i) +
                       "@example.org>\r\nMIME-Version: 1.0\r\n";
    // Of every 20 messages, kinds 0-11 and 19 are plain (13), 12-15 carry HTML (4) and 16-18 an
    // attachment (3).
    if (kind < 12 || kind == 19) return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
    // Both alternatives hold the same text. Generated words are lower-case letters only, so they
    // need no HTML escaping and cannot form a boundary line.
    if (kind < 16) {
        return head + "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; "
                      "charset=utf-8\r\n\r\n" + text + "\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" +
               text + "</p></body></html>\r\n--b1--\r\n";
    }
    // The attachment stands for 20,000 to 59,999 bytes. base64_of ends with a line break, which
    // puts the closing boundary at the start of a line as MIME requires.
    return head + "Content-Type: multipart/mixed; boundary=\"b2\"\r\n\r\n--b2\r\nContent-Type: text/plain; "
                  "charset=utf-8\r\n\r\n" + text + "\r\n--b2\r\nContent-Type: application/pdf; name=\"report" +
           std::to_string(i) + ".pdf\"\r\nContent-Disposition: attachment; filename=\"report" + std::to_string(i) +
           ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_of(rng, 20000 + rng() % 40000) + "--b2--\r\n";
}

struct Run {
    double wall = 0, cpu = 0;
    long max_rss_kb = 0;
    // The raw status from wait4, to be read with WEXITSTATUS and its relatives, not an exit code
    // as it stands.
    int status = 0;
    // Standard output only; what the program writes to standard error goes where this process's
    // own does.
    std::string out;
};

// Runs a program to its end: wall time, its own CPU time and peak memory, what it printed.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int pipefd[2];
    if (pipe(pipefd) != 0) std::abort();
    // Taken before the fork, so the wall time includes creating the process and loading the
    // program. compare_search subtracts that share again as start-up.
    const auto t = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        // putenv keeps the pointer instead of copying the string; env lives unchanged until execvp
        // replaces the process, so that is enough.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the stdio flush, which would otherwise print
        // a second copy of any output the parent had buffered at the fork.
        _exit(127);
    }
    // The parent must drop its write end, or the read loop below would never see the end of the
    // output.
    close(pipefd[1]);
    Run r;
    char buf[65536];
    // The pipe is drained before waiting: a child that prints more than the pipe holds would block
    // on its write and never exit.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    rusage u{};
    // wait4 reports the usage of this one child, where getrusage for children would mix in those
    // that ran earlier.
    wait4(pid, &r.status, 0, &u);
    r.wall = since(t);
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    r.cpu = secs(u.ru_utime) + secs(u.ru_stime);
    r.max_rss_kb = u.ru_maxrss;
    return r;
}

tovrin_store::MailStore fresh_store(const std::string& path) { return tovrin_bench::fresh_store(path, kAccount); }

std::vector<fs::path> corpus_files(const fs::path& maildir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(maildir / "cur")) files.push_back(e.path());
    // Directory order is unspecified. The corpus names are zero-padded numbers, so sorting
    // restores message order, and index_child gives message 0 the UID 1.
    std::sort(files.begin(), files.end());
    return files;
}

// The child: every file parsed as a body fetch parses it, written with bodies and full text in
// batches of `batch` messages, one transaction each.
int index_child(const fs::path& maildir, const std::string& db, std::size_t batch) {
    auto store = fresh_store(db);
    // Used only for message_from_body, on bytes read from disk, so a default configuration and an
    // empty second argument will do.
    tovrin_providers_imap::ImapMailProvider parser(tovrin_providers_imap::ImapConfig{}, "");
    std::vector<tovrin_domain::Message> pending;
    std::uint32_t uid = 0;
    for (const auto& file : corpus_files(maildir)) {
        std::ifstream in(file, std::ios::binary);
        tovrin_providers_imap::connection::FetchedBody body;
        body.raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string id = "INBOX:" + std::to_string(++uid);
        pending.push_back(parser.message_from_body(tovrin_domain::MessageId{kAccount, id}, "INBOX", uid, std::move(body)));
        // For 5,000 messages, batches of 200 make 25 writes, and batches of 24 make 208 plus a
        // last one of 8 after the loop. A batch of 0 never matches, so everything goes in one
        // write.
        if (pending.size() == batch) {
            store.upsert_messages(pending);
            pending.clear();
        }
    }
    if (!pending.empty()) store.upsert_messages(pending);
    // Goes into the parent's pipe and so into Run::out, not to the terminal.
    std::printf("%u\n", uid);
    return 0;
}

// Sorts its own copy and takes the middle value, the upper of the two for an even count. The list
// must not be empty.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Counts all threads of this process, so a difference of two readings includes work a call hands
// to another thread.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Query {
    const char* name;
    // The notmuch field asks for the same messages in that tool's own syntax, so the hit counts in
    // the comparison table can be checked against each other.
    std::string ours;  // simple search text, or an expression when `expression`
    bool expression;
    std::string notmuch;
};

// The position in this list is the number that compare_search passes to --query. Parent and child
// run the same binary, so the numbers agree.
const std::vector<Query>& queries() {
    static const std::vector<Query> list = {
        {"common word, all results", "project", false, "project"},
        {"rare word", "zanzibar", false, "zanzibar"},
        {"sender", "fromText:\"sender17\"", true, "from:sender17@example.org"},
        {"phrase", "\"quarterly budget review\"", true, "\"quarterly budget review\""},
    };
    return list;
}

// Callers pass a limit of -1 to get all matches.
std::vector<tovrin_domain::Message> search(tovrin_store::MailStore& store, const Query& q, std::int32_t limit) {
    return q.expression ? store.search_messages_advanced(kAccount, q.ours, std::nullopt, limit)
                        : store.search_messages(kAccount, q.ours, limit);
}

// The store's searches alone on a store file that --index wrote, repeated (for a profiler); the
// first round is the first in its process, as a notmuch search always is.
int search_only(const std::string& db, int rounds) {
    auto store = tovrin_store::MailStore::open(db);
    // The setting belongs to one connection, so each place that opens a store for this purpose has
    // to apply it itself.
    if (const char* mm = std::getenv("TOVRIN_BENCH_MMAP"))
        sqlite3_exec(store.connection(), (std::string("PRAGMA mmap_size = ") + mm).c_str(), nullptr, nullptr, nullptr);
    for (int i = 0; i < rounds; ++i) {
        for (const auto& q : queries()) {
            const auto t = Clock::now();
            const double c = cpu_seconds();
            const auto all = search(store, q, -1);
            const double a = since(t), ac = cpu_seconds() - c;
            // The limited search follows the full one for the same query, so it finds the pages it
            // needs already read.
            const auto t50 = Clock::now();
            const double c50 = cpu_seconds();
            const auto first = search(store, q, 50);
            std::printf("%-26s all %zu in %.1f ms (CPU %.1f ms), first %zu in %.2f ms (CPU %.2f ms)\n", q.name,
                        all.size(), a * 1e3, ac * 1e3, first.size(), since(t50) * 1e3, (cpu_seconds() - c50) * 1e3);
        }
    }
    return 0;
}

// One search in a process of its own, as `notmuch search` runs: n < 0 is a query that matches
// nothing, for the start-up.
int query_child(const std::string& db, int n) {
    auto store = tovrin_store::MailStore::open(db);
    if (const char* mm = std::getenv("TOVRIN_BENCH_MMAP"))
        sqlite3_exec(store.connection(), (std::string("PRAGMA mmap_size = ") + mm).c_str(), nullptr, nullptr, nullptr);
    // The no-match word has 11 letters and vocabulary words at most 10, so it cannot occur in the
    // generated text. A value of n from 0 up must be a valid index into queries().
    const auto found = n < 0 ? store.search_messages(kAccount, "qqqqnomatch", -1)
                             : search(store, queries()[static_cast<std::size_t>(n)], -1);
    std::printf("%zu\n", found.size());
    return 0;
}

// Both tools searched alike: each query a fresh process over a warm page cache, less that
// tool's own start-up; then ours again inside one warm process (all results and first 50).
void compare_search(const std::string& db, const std::vector<std::string>& env) {
    // The path of the running binary, so the children are this same build whatever the working
    // directory or the way it was called.
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<double> nm_start, our_start;
    // The two tools take turns, so a change in machine load during the rounds affects both alike.
    for (int i = 0; i < 5; ++i) {
        nm_start.push_back(run({"notmuch", "search", "--output=messages", "qqqqnomatch"}, env).wall);
        our_start.push_back(run({self, "--query", db, "-1"}).wall);
    }
    const double nm0 = median_of(nm_start), our0 = median_of(our_start);
    std::printf("search start-up: notmuch %.1f ms, ours %.1f ms\n", nm0 * 1e3, our0 * 1e3);
    std::printf("%-26s %8s %10s %8s %10s %7s %10s %10s\n", "query", "nm hits", "nm ms-st", "hits", "ours ms-st",
                "ratio", "warm all", "warm 50");
    for (std::size_t n = 0; n < queries().size(); ++n) {
        const auto& q = queries()[n];
        std::vector<double> nm_t, ours_t;
        std::size_t nm_hits = 0, hits = 0;
        for (int i = 0; i < 3; ++i) {
            const Run r = run({"notmuch", "search", "--output=messages", q.notmuch}, env);
            // With --output=messages notmuch prints one message id per line, so the line count is
            // the number of hits.
            nm_hits = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
            // A run of 42 ms with a start-up of 30 ms counts as 12 ms. For very quick queries
            // noise can push the difference below zero.
            nm_t.push_back(r.wall - nm0);
            const Run o = run({self, "--query", db, std::to_string(n)});
            hits = static_cast<std::size_t>(std::atol(o.out.c_str()));
            ours_t.push_back(o.wall - our0);
        }
        // No process is forked while these run, so no copy-on-write faults land in them.
        auto store = tovrin_store::MailStore::open(db);
        std::vector<double> all_t, first_t;
        // Six rounds with the first left out as warm-up, so each median is the third of five
        // values.
        for (int i = 0; i < 6; ++i) {
            auto t = Clock::now();
            const auto found = search(store, q, -1);
            if (i) all_t.push_back(since(t));
            t = Clock::now();
            const auto first = search(store, q, 50);
            if (i) first_t.push_back(since(t));
        }
        // The ratio printed from these is ours over notmuch's: 12 ms against 20 ms gives 0.60, so
        // below 1 ours is faster. It shows 0 when notmuch's time is not above its start-up.
        const double a = median_of(nm_t), b = median_of(ours_t);
        std::printf("%-26s %8zu %10.1f %8zu %10.1f %7.2f %10.2f %10.2f\n", q.name, nm_hits, a * 1e3, hits, b * 1e3,
                    a > 0 ? b / a : 0.0, median_of(all_t) * 1e3, median_of(first_t) * 1e3);
    }
}

void write_corpus(const fs::path& maildir, int count) {
    // A Maildir is recognised by these three subdirectories, although messages go only into cur.
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        char name[64];
        // Message 42 becomes 00000042.corpus:2,S. The padding makes names sort in number order,
        // and the S suffix is Maildir's flag for a seen message.
        std::snprintf(name, sizeof name, "%08d.corpus:2,S", i);
        const std::string text = message(i);
        bytes += text.size();
        std::ofstream(maildir / "cur" / name, std::ios::binary) << text;
    }
    std::printf("corpus: %d messages, %.1f MB (plain, HTML, attachments, large)\n", count, bytes / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    // The options are matched first, each with its exact number of arguments; anything else starts
    // the full run. run() starts this binary again with --index and --query, while --search,
    // --compare and --corpus serve for separate steps by hand.
    if (argc == 5 && std::string(argv[1]) == "--index")
        return index_child(argv[2], argv[3], static_cast<std::size_t>(std::atoi(argv[4])));
    if (argc == 4 && std::string(argv[1]) == "--search") return search_only(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--query") return query_child(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--compare") {
        compare_search(argv[2], {std::string("NOTMUCH_CONFIG=") + argv[3]});
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--corpus") {
        write_corpus(argv[2], std::atoi(argv[3]));
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;

    // mkdtemp replaces the X characters in place, so the template must be a writable string, which
    // afterwards holds the real directory name.
    std::string tmpl = (fs::temp_directory_path() / "tovrin-index-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    const fs::path maildir = dir / "mail";
    write_corpus(maildir, count);

    const std::string config = (dir / "notmuch-config").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // notmuch reads it. Empty exclude_tags keeps notmuch from hiding hits, and
    // synchronize_flags=false keeps it from mapping Maildir flags to tags.
    std::ofstream(config) << "[database]\npath=" << maildir.string() << "\n[new]\ntags=inbox;\n[search]\nexclude_tags=\n"
                          << "[maildir]\nsynchronize_flags=false\n";
    const std::vector<std::string> env{"NOTMUCH_CONFIG=" + config};
    const Run nm = run({"notmuch", "new", "--quiet"}, env);
    // An exit code of 127 here means that notmuch could not be started, as set in run().
    std::printf("notmuch new: %.2f s wall, %.2f s CPU, peak %.0f MB (exit %d)\n", nm.wall, nm.cpu, nm.max_rss_kb / 1024.0,
                WEXITSTATUS(nm.status));

    const std::string db = (dir / "store.sqlite").string();
    const std::string self = fs::canonical("/proc/self/exe").string();
    // All three runs use the same path, so the searches below read the store as the last run, with
    // one message per batch, left it.
    for (int batch : {200, 24, 1}) {
        const Run ours = run({self, "--index", maildir.string(), db, std::to_string(batch)});
        std::printf("ours, batches of %3d: %.2f s wall, %.2f s CPU, peak %.0f MB; CPU %.2fx notmuch's, peak %.2fx\n",
                    batch, ours.wall, ours.cpu, ours.max_rss_kb / 1024.0, ours.cpu / nm.cpu,
                    static_cast<double>(ours.max_rss_kb) / static_cast<double>(nm.max_rss_kb));
    }

    // Runs after both indexers have finished, since it needs notmuch's database and the store file
    // in place.
    compare_search(db, env);
    fs::remove_all(dir);
    return 0;
}
