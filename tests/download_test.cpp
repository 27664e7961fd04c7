// The recursive download of a version directory from a real nginx.
#include "support/peer.h"
#include "support/app.h"

#include "platform/exceptions.h"
#include "rules/linknames.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace testsupport;
using vardel::TStringList;

namespace {

const char *const kIni = "[Server]\nHost=127.0.0.1\n";

using Tree = std::vector<std::pair<std::string, std::string>>;

// A server tree on a real nginx and a window whose section points at it.
class Site {
public:
    // The window is made from kIni, and its section is then pointed at the test server. The port
    // stays unset until Serve, because nginx is not running yet. The default Name "/program/" has
    // a leading slash; NameWithoutLeadingSlash passes "program/" instead.
    explicit Site(const std::string &resourceName = "/program/")
    {
        MakeDirs(work / "dl");
        form = &app.Create(kIni);
        Peer(*form).FProto() = "http";
        Peer(*form).FHost() = "127.0.0.1";
        Peer(*form).FResourceName() = resourceName;
    }
    // Starts the server once the tree is in place.
    void Serve(const std::string &extraServer = "")
    {
        // nginx serves root, and the form gets its port only now. logStart records how many log
        // lines exist at this point, so Log() later returns only the lines written after the
        // server started.
        nginx = std::make_unique<Nginx>(root.Path(), extraServer);
        Peer(*form).FPort() = nginx->Port();
        logStart = LogMessages(app.LogText()).size();
    }
    void File(const std::string &path, const std::string &content)
    {
        // The parent directories are made first, so a nested path such as "program/2.0/sub/b.txt"
        // can be written in one call.
        MakeDirs(std::filesystem::path(root / path).parent_path().string());
        WriteFile(root / path, content);
    }
    // A directory whose listing is the given HTML (nginx serves it for the
    // directory's own path).
    void Listing(const std::string &dir, const std::string &html) { File(dir + "/index.html", html); }

    // This returns the log lines from logStart onward. When Serve was never called, logStart is
    // still 0 and the whole log comes back.
    std::vector<std::string> Log() const
    {
        auto all = LogMessages(app.LogText());
        return {all.begin() + static_cast<std::ptrdiff_t>(logStart), all.end()};
    }
    // This builds the line the form logs for a request: four spaces, "GET ", then the server's
    // base URL and the path.
    std::string Get(const std::string &path) const { return "    GET " + nginx->Url() + path; }
    std::vector<std::string> Requests() const { return nginx->Requests(); }
    // Downloads land in work/dl/<name>. With the default name, that is work/dl/2.0.
    std::string Local(const std::string &name = "2.0") const { return work / ("dl/" + name); }

    // Members are destroyed in reverse order, so nginx stops before app, work and root are
    // removed.
    TempDir root;
    TempDir work;
    AppFixture app;
    // This is a non-owning pointer, taken from the reference that app.Create returns.
    vardel::TfrmMain *form = nullptr;
    std::unique_ptr<Nginx> nginx;
    size_t logStart = 0;
};

// Each href is also the link text, and it is inserted without escaping. For example,
// Links({"a.txt"}) yields <a href="a.txt">a.txt</a>, and a "&" reaches the HTML as it is.
std::string Links(const std::vector<std::string> &hrefs)
{
    std::string html = "<html><body><pre>\n";
    for (const auto &h : hrefs)
        html += "<a href=\"" + h + "\">" + h + "</a>\n";
    return html + "</pre></body></html>\n";
}

// These are request lines in the form the Nginx helper reports them, e.g. "GET /program/2.0/
// HTTP/1.1".
std::vector<std::string> Gets(const std::vector<std::string> &paths)
{
    std::vector<std::string> out;
    for (const auto &p : paths)
        out.push_back("GET " + p + " HTTP/1.1");
    return out;
}

std::string ReadFixture(const std::string &name)
{
    // Fixtures are read from tests/data/listings under the source tree. For example,
    // "caddy/2.0.html" is the captured top listing of one server.
    return ReadFile(std::string(VARDEL_SOURCE_DIR) + "/tests/data/listings/" + name);
}

// The current request's URL, from the log line HttpGet wrote before it.
std::string CurrentGet(const AppFixture &app)
{
    // Inside an OnWork callback, the last log line is therefore the request whose body is being
    // transferred.
    return LogMessages(app.LogText()).back();
}

// The download runs depth first in listing order. The "../" link is logged but never requested.
TEST(DownloadDir, ANestedTreeTakesFiveRequestsInOrder)
{
    Site site;
    site.Listing("program/2.0", Links({"../", "a.txt", "sub/"}));
    site.Listing("program/2.0/sub", Links({"../", "b.txt"}));
    site.File("program/2.0/a.txt", "A");
    site.File("program/2.0/sub/b.txt", "B");
    site.Serve();

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    // sub/ is fetched twice: once as an entry of 2.0's listing, and once by the nested call for
    // its own listing.
    EXPECT_EQ(site.Requests(), Gets({"/program/2.0/", "/program/2.0/a.txt", "/program/2.0/sub/",
                                     "/program/2.0/sub/", "/program/2.0/sub/b.txt"}));
    // The listing lines of the nested call carry their level's prefix "/sub". Each "Letöltés" line
    // comes before the GET it causes.
    EXPECT_EQ(site.Log(), (std::vector<std::string>{
                              site.Get("/program/2.0/"),
                              "../",
                              "a.txt",
                              "sub/",
                              "Letöltés /program/2.0/a.txt",
                              site.Get("/program/2.0/a.txt"),
                              "Letöltés /program/2.0/sub/",
                              site.Get("/program/2.0/sub/"),
                              site.Get("/program/2.0/sub/"),
                              "/sub/../",
                              "/sub/b.txt",
                              "Letöltés /program/2.0/sub/b.txt",
                              site.Get("/program/2.0/sub/b.txt"),
                          }));
    EXPECT_EQ(ListTree(site.Local()), (Tree{{"a.txt", "A"}, {"sub/b.txt", "B"}}));
    // No file named BODY may remain in the app directory afterwards.
    EXPECT_FALSE(Exists(site.app.Path("BODY")));
}

TEST(DownloadDir, NameWithoutLeadingSlash)
{
    // Here the Name has no leading slash, yet every request still goes out with one.
    Site site("program/");
    site.Listing("program/2.0",
                 Links({"../", "/program/", "/program/2.0/a.txt", "sub/"}));
    // "/program/2.0/" is the parent again. The absolute "inner/" link is listed before "b.txt", so
    // the whole of inner is fetched before b.txt.
    site.Listing("program/2.0/sub", Links({"/program/2.0/", "/program/2.0/sub/inner/", "b.txt"}));
    site.Listing("program/2.0/sub/inner", Links({"../", "c.txt"}));
    site.File("program/2.0/a.txt", "A");
    site.File("program/2.0/sub/b.txt", "B");
    site.File("program/2.0/sub/inner/c.txt", "C");
    site.Serve();

    Peer(*site.form).DownloadDir("program/2.0/", site.Local(), "");

    // Trace: the 2.0 listing, a.txt, sub/ as an entry, then sub/'s own listing, then inner/ twice,
    // then c.txt. Only after that comes b.txt.
    EXPECT_EQ(site.Requests(),
              Gets({"/program/2.0/", "/program/2.0/a.txt", "/program/2.0/sub/", "/program/2.0/sub/",
                    "/program/2.0/sub/inner/", "/program/2.0/sub/inner/",
                    "/program/2.0/sub/inner/c.txt", "/program/2.0/sub/b.txt"}));
    const auto log = site.Log();
    std::vector<std::string> downloads;
    // rfind with position 0 only matches at the start, so this keeps just the lines that begin
    // with "Letöltés ".
    std::copy_if(log.begin(), log.end(), std::back_inserter(downloads),
                 [](const std::string &l) { return l.rfind("Letöltés ", 0) == 0; });
    // The download lines keep the Name as written, without the leading slash that the requests
    // carry.
    EXPECT_EQ(downloads, (std::vector<std::string>{
                             "Letöltés program/2.0/a.txt", "Letöltés program/2.0/sub/",
                             "Letöltés program/2.0/sub/inner/", "Letöltés program/2.0/sub/inner/c.txt",
                             "Letöltés program/2.0/sub/b.txt"}));
    // Absolute links into the directory are logged shortened, with the
    // prefix of their level.
    EXPECT_NE(std::find(log.begin(), log.end(), "/sub/inner/c.txt"), log.end());
    // At the top level the prefix is empty, so "/program/2.0/a.txt" is logged as plain "a.txt".
    EXPECT_NE(std::find(log.begin(), log.end(), "a.txt"), log.end());
    EXPECT_EQ(ListTree(site.Local()),
              (Tree{{"a.txt", "A"}, {"sub/b.txt", "B"}, {"sub/inner/c.txt", "C"}}));
}

TEST(DownloadDir, ExistingTreeIsKeptAndFilesReplaced)
{
    Site site;
    // The duplicate link makes a.txt be fetched twice.
    site.Listing("program/2.0", Links({"a.txt", "a.txt"}));
    site.File("program/2.0/a.txt", "new");
    site.Serve();
    // The target directory already exists, and the download must accept this. It holds a stale
    // a.txt and an unrelated keep.txt.
    MakeDirs(site.Local());
    WriteFile(site.Local() + "/a.txt", "stale");
    WriteFile(site.Local() + "/keep.txt", "mine");

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    EXPECT_EQ(site.Requests(), Gets({"/program/2.0/", "/program/2.0/a.txt", "/program/2.0/a.txt"}));
    // a.txt is overwritten with the server's content, while keep.txt is left as it was.
    EXPECT_EQ(ListTree(site.Local()), (Tree{{"a.txt", "new"}, {"keep.txt", "mine"}}));
}

TEST(DownloadDir, ListingWithOnlyParentLinks)
{
    Site site;
    // Each of these links points at the directory itself or above it.
    site.Listing("program/2.0", Links({"../", "..", "/", "/program/", "/program/2.0/.."}));
    site.Serve();

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    // Only the listing is requested, but the local directory is still made, even though it stays
    // empty.
    EXPECT_EQ(site.Requests(), Gets({"/program/2.0/"}));
    EXPECT_TRUE(std::filesystem::is_directory(site.Local()));
    EXPECT_TRUE(ListTree(site.Local()).empty());
    const auto log = site.Log();
    // None of these parent forms yields a download line or a skip line; they are dropped silently.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &l) {
                                return l.rfind("Letöltés", 0) == 0 || l.rfind("Kihagyva", 0) == 0;
                            }),
              0);
}

// Listings written the way common servers write them, for one small tree.
class ServerListing : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerListing, DownloadsTheTreeUnderItsRealNames)
{
    // The parameter names a fixture directory that holds 2.0.html and sub.html for that server.
    const std::string server = GetParam();
    Site site;
    // The names cover "&", a space, and non-ASCII letters. ListTree's result must equal this list,
    // so its order is the order expected here.
    const Tree tree{
        {"a&b.txt", "amp"},
        {"sp ace.txt", "space"},
        {"sub/inner.txt", "inner"},
        {"árvíztűrő tükörfúrógép.txt", "tükör"},
        {"ő.txt", "ő"},
    };
    for (const auto &[name, content] : tree)
        site.File("program/2.0/" + name, content);
    site.Listing("program/2.0", ReadFixture(server + "/2.0.html"));
    site.Listing("program/2.0/sub", ReadFixture(server + "/sub.html"));
    // A file beside the version directory. The prefix check on the requests below fails if it is
    // ever fetched.
    site.File("program/secret.txt", "outside");
    site.Serve();

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    EXPECT_EQ(ListTree(site.Local()), tree);
    // Nothing beside the version directory.
    EXPECT_EQ(ListTree(site.work.Path()).size(), tree.size());
    for (const auto &r : site.Requests()) {
        // No sort link, which carries a query string, is followed, and every request stays under
        // /program/2.0/.
        EXPECT_EQ(r.find('?'), std::string::npos) << r;
        EXPECT_EQ(r.rfind("GET /program/2.0/", 0), 0u) << r;
    }
    const auto log = site.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Letöltés /program/2.0/sub/"), log.end());
    // Requests carry the links with their HTML references undone.
    for (const auto &line : log) {
        if (line.rfind("Letöltés ", 0) == 0) {
            // "./" may not survive in a download line either, so a link such as "./x" is logged
            // only in its resolved form.
            EXPECT_EQ(line.find("&amp;"), std::string::npos) << line;
            EXPECT_EQ(line.find("./"), std::string::npos) << line;
        }
    }
}

// Each of these six values needs its own pair of fixture files.
INSTANTIATE_TEST_SUITE_P(Servers, ServerListing,
                         ::testing::Values("nginx", "apache", "lighttpd", "python", "iis", "caddy"));

TEST(DownloadDir, SortLinksAndForeignLinksAreSkippedWithALogLine)
{
    Site site;
    // The caddy listing contains parent links, "./", a sort link and a link to the caddy site.
    site.Listing("program/2.0", ReadFixture("caddy/2.0.html"));
    site.Listing("program/2.0/sub", ReadFixture("caddy/sub.html"));
    site.File("program/2.0/sub/inner.txt", "x");
    for (const auto &name : {"a&b.txt", "sp ace.txt", "árvíztűrő tükörfúrógép.txt", "ő.txt"})
        site.File(std::string("program/2.0/") + name, "x");
    site.Serve();

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    const auto log = site.Log();
    // Skipped links are logged as written, so the sort link keeps its "&amp;". A file with a space
    // is requested as "%20". The sub listing's "./inner.txt" appears with its level prefix, while
    // its download line is resolved to ".../sub/inner.txt".
    for (const std::string line :
         {"Kihagyva: ../../", "Kihagyva: ./", "Kihagyva: ?sort=namedirfirst&amp;order=desc",
          "Kihagyva: https://caddyserver.com", "Letöltés /program/2.0/sub/",
          "Letöltés /program/2.0/sp%20ace.txt", "/sub/./inner.txt",
          "Letöltés /program/2.0/sub/inner.txt"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

TEST(DownloadDir, HostileListingWritesNothingOutside)
{
    Site site;
    // Each entry tries to climb out of the directory, encode a separator or backslash, break the
    // line with CR LF, use a drive path, or use another scheme.
    const std::vector<std::string> hostile{
        "../../x",   "a/../../x", "%2e%2e/x", "..%2Fx",         "/etc/passwd",
        "sub%2F..%2F..%2Fx",      "a\r\nb.txt", "C:\\x",        "%2e%2e/",
        "./",        "../x/",     "%2e%2e",   "a%5c..%5c..%5cx", "mailto:root@localhost",
    };
    std::vector<std::string> hrefs = hostile;
    hrefs.push_back("ok.txt");
    site.Listing("program/2.0", Links(hrefs));
    site.File("program/2.0/ok.txt", "ok");
    // program/x and the root-level x both exist, so a request that escaped the directory would
    // succeed and leave a trace.
    site.File("program/x", "parent file");
    site.File("x", "root file");
    site.Serve();

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    // Of all the links, only ok.txt is fetched.
    EXPECT_EQ(site.Requests(), Gets({"/program/2.0/", "/program/2.0/ok.txt"}));
    EXPECT_EQ(ListTree(site.work.Path()), (Tree{{"dl/2.0/ok.txt", "ok"}}));
    std::vector<std::string> entries;
    // This iterates the directory entries of dl directly. An empty directory made beside 2.0 would
    // not show up in ListTree (see ListingWithOnlyParentLinks), but it does show up here.
    for (const auto &e : std::filesystem::directory_iterator(site.work / "dl"))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"2.0"});
    const auto log = site.Log();
    // Each skipped link is logged through vardel::PrintableLink, so characters such as CR LF
    // appear in printable form.
    for (const auto &h : hostile)
        EXPECT_NE(std::find(log.begin(), log.end(), "Kihagyva: " + vardel::PrintableLink(h)),
                  log.end())
            << h;
}

// A link of megabytes, such as a hostile server may send, costs time in
// proportion to its length: it is logged and skipped, and the download goes on.
TEST(DownloadDir, AListingWithA4MiBLinkIsLoggedCutAndSkipped)
{
    Site site;
    // The link is 4 << 20 = 4,194,304 "&" characters plus "?q", 4,194,306 characters in all.
    const std::string huge = std::string(4 << 20, '&') + "?q";
    site.Listing("program/2.0", Links({huge, "ok.txt"}));
    site.File("program/2.0/ok.txt", "ok");
    site.Serve();

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    EXPECT_EQ(site.Requests(), Gets({"/program/2.0/", "/program/2.0/ok.txt"}));
    const auto log = site.Log();
    // The app's log text keeps the link whole, both as a listing line and as its skip line.
    EXPECT_NE(std::find(log.begin(), log.end(), huge), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Kihagyva: " + huge), log.end());
    // The pending lines are flushed first. After that, the document of form->m must stay under 64
    // * 1024 = 65,536 characters, far below the length of the link.
    Peer(*site.form).FlushMemo();
    EXPECT_LT(site.form->m->document()->characterCount(), 64 * 1024);
}

TEST(DownloadDir, AbortDuringANestedFileRequest)
{
    Site site;
    site.Listing("program/2.0", Links({"../", "a.txt", "sub/", "z.txt"}));
    site.Listing("program/2.0/sub", Links({"../", "b.txt", "c.txt"}));
    // The 20,000-byte bodies make OnWork fire while a transfer is still running.
    for (const auto &name : {"a.txt", "sub/b.txt", "sub/c.txt", "z.txt"})
        site.File(std::string("program/2.0/") + name, std::string(20000, 'x'));
    site.Serve();
    auto &form = *site.form;
    const std::string target = site.Get("/program/2.0/sub/b.txt");
    // The callback sets FAborted only while sub/b.txt is on the wire. site and form are captured
    // by reference, target by value.
    form.http.OnWork = [&form, &site, target](vardel::TWorkMode, int64_t) {
        if (CurrentGet(site.app) == target)
            Peer(form).FAborted() = true;
    };

    Peer(form).DownloadDir("/program/2.0/", site.Local(), "");

    EXPECT_TRUE(Peer(form).FAborted());
    // The file under way is still placed; nothing after it is fetched.
    EXPECT_EQ(ListTree(site.Local()).size(), 2u);
    EXPECT_TRUE(Exists(site.Local() + "/a.txt"));
    EXPECT_TRUE(Exists(site.Local() + "/sub/b.txt"));
    EXPECT_EQ(site.Requests().back(), "GET /program/2.0/sub/b.txt HTTP/1.1");
    const auto log = site.Log();
    ASSERT_GE(log.size(), 4u);
    // The last two lines are identical abort messages, matching the two DownloadDir levels under
    // way, 2.0 and sub.
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"Letöltés /program/2.0/sub/b.txt", target,
                                        "DownloadDir: Megszakítva.", "DownloadDir: Megszakítva."}));
}

TEST(DownloadDir, AbortDuringASubdirectoryRequest)
{
    Site site;
    site.Listing("program/2.0", Links({"../", "a.txt", "sub/", "z.txt"}));
    // The 20,000 spaces of padding make OnWork fire during the body of the sub listing.
    site.Listing("program/2.0/sub", Links({"../", "b.txt"}) + std::string(20000, ' '));
    for (const auto &name : {"a.txt", "sub/b.txt", "z.txt"})
        site.File(std::string("program/2.0/") + name, "x");
    site.Serve();
    auto &form = *site.form;
    // This URL matches both GETs of sub/. The first one, where the outer call fetches the entry,
    // already sets FAborted.
    const std::string target = site.Get("/program/2.0/sub/");
    form.http.OnWork = [&form, &site, target](vardel::TWorkMode, int64_t) {
        if (CurrentGet(site.app) == target)
            Peer(form).FAborted() = true;
    };

    Peer(form).DownloadDir("/program/2.0/", site.Local(), "");

    // After the abort no request starts: the nested call makes its
    // directory, then stops at its listing.
    EXPECT_EQ(site.Requests(), Gets({"/program/2.0/", "/program/2.0/a.txt", "/program/2.0/sub/"}));
    EXPECT_TRUE(std::filesystem::is_directory(site.Local() + "/sub"));
    // sub exists but is empty, so ListTree shows only a.txt.
    EXPECT_EQ(ListTree(site.Local()), (Tree{{"a.txt", "x"}}));
    const auto log = site.Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"Letöltés /program/2.0/sub/", target, "DownloadDir: Megszakítva.",
                                        "DownloadDir: Megszakítva."}));
}

TEST(DownloadDir, RealAutoindexTree)
{
    Site site;
    // Nothing calls Listing, so nginx's autoindex writes every listing. "f%41.txt" must be saved
    // under that literal name and not decoded.
    const Tree tree{
        {"a.txt", "a"},
        {"d1/d2/deep.txt", "deep"},
        {"d1/e.txt", "e"},
        {"d1/ű könyvtár/f%41.txt", "percent"},
        {"x&y.txt", "xy"},
        {"ő.txt", "ő"},
    };
    for (const auto &[name, content] : tree)
        site.File("program/2.0/" + name, content);
    site.Serve();

    Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");

    EXPECT_EQ(ListTree(site.Local()), tree);
    EXPECT_EQ(ListTree(site.work.Path()).size(), tree.size());
    const auto log = site.Log();
    // The literal "%" is requested as "%25", and the non-ASCII directory name as its UTF-8 bytes
    // in percent-encoded form.
    EXPECT_NE(std::find(log.begin(), log.end(), "/d1/%C5%B1%20k%C3%B6nyvt%C3%A1r/f%2541.txt"),
              log.end());
}

TEST(DownloadDir, EndlessDescentIsStopped)
{
    // Every directory below 2.0/ lists a subdirectory d/: a server-side loop.
    Site site;
    site.File("program/3.0/b.txt", "b");
    site.Listing("program/3.0", Links({"b.txt"}));
    // Serve is bypassed so that the extra location can be given. Any path under /program/2.0/
    // answers with a single link, d/.
    site.nginx = std::make_unique<Nginx>(
        site.root.Path(),
        "location /program/2.0/ { default_type text/html; return 200 '<a href=\"d/\">d/</a>'; }");
    Peer(*site.form).FPort() = site.nginx->Port();

    try {
        Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), "");
        FAIL() << "no error";
    } catch (const vardel::EInOutError &e) {
        // Failing through a path that is too deep for the file system would mean the depth limit
        // never acted.
        FAIL() << "stopped by the file system, not by the guard: " << e.Message();
    } catch (const vardel::Exception &e) {
        EXPECT_NE(e.Message().find("64 szint"), std::string::npos) << e.Message();
    }
    std::string deepest = site.Local();
    int depth = 0;
    // This counts how many nested "d" directories were made.
    while (std::filesystem::is_directory(deepest + "/d")) {
        deepest += "/d";
        ++depth;
    }
    EXPECT_EQ(depth, 64);
    // 2.0 and the 64 d levels below it each make two requests, their listing and the fetch of
    // their d/ entry: 65 × 2 = 130.
    EXPECT_EQ(site.Requests().size(), 2u * 65u);
    // A later download starts from the top again.
    Peer(*site.form).DownloadDir("/program/3.0/", site.Local("3.0"), "");
    EXPECT_EQ(ListTree(site.Local("3.0")), (Tree{{"b.txt", "b"}}));
}

TEST(DownloadDir, FailedRequestEndsTheDownloadAndKeepsWhatArrived)
{
    Site site;
    site.Listing("program/2.0", Links({"a.txt", "sub/", "z.txt"}));
    // missing.txt is absent on the server, so its request fails.
    site.Listing("program/2.0/sub", Links({"b.txt", "missing.txt", "c.txt"}));
    for (const auto &name : {"a.txt", "sub/b.txt", "sub/c.txt", "z.txt"})
        site.File(std::string("program/2.0/") + name, "x");
    site.Serve();

    // The HTTP error propagates out of both levels. c.txt and z.txt are never requested.
    EXPECT_THROW(Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), ""),
                 vardel::EIdHTTPProtocolException);
    // Files placed before the failure are kept.
    EXPECT_EQ(ListTree(site.Local()), (Tree{{"a.txt", "x"}, {"sub/b.txt", "x"}}));
}

TEST(DownloadDir, LocalDirectoryThatCannotBeMade)
{
    Site site;
    site.Listing("program/2.0", Links({"a.txt"}));
    site.File("program/2.0/a.txt", "x");
    site.Serve();
    // A regular file sits where the target directory should go.
    WriteFile(site.Local(), "a file in the way");

    EXPECT_THROW(Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), ""), vardel::EInOutError);
    // The local directory is made before the listing request, so the failure comes without any
    // traffic.
    EXPECT_TRUE(site.Requests().empty());
}

TEST(DownloadDir, FileThatCannotBePlaced)
{
    Site site;
    site.Listing("program/2.0", Links({"a.txt", "z.txt"}));
    site.File("program/2.0/a.txt", "x");
    site.File("program/2.0/z.txt", "z");
    site.Serve();
    // A directory occupies the place where a.txt should go.
    MakeDirs(site.Local() + "/a.txt");

    EXPECT_THROW(Peer(*site.form).DownloadDir("/program/2.0/", site.Local(), ""), vardel::Exception);
    // a.txt is fetched and only placing it fails. z.txt is never requested.
    EXPECT_EQ(site.Requests(), Gets({"/program/2.0/", "/program/2.0/a.txt"}));
}

TEST(GetVersionList, RealAutoindexListing)
{
    Site site;
    site.File("program/1.0/a.txt", "1");
    site.File("program/2.0/a.txt", "2");
    site.File("program/notes.txt", "n");
    // The file ends in CR LF, which the version name read back must not contain.
    site.File("program/version.txt", "2.0/\r\n");
    site.Serve();

    const TStringList list = Peer(*site.form).GetVersionList();

    // Only directory links are kept, "../" included. notes.txt and version.txt are dropped.
    EXPECT_EQ(list, (TStringList{"../", "1.0/", "2.0/"}));
    // VersionCandidates removes the parent link.
    EXPECT_EQ(vardel::VersionCandidates(list), (TStringList{"1.0/", "2.0/"}));
    EXPECT_EQ(site.Requests(), Gets({"/program/"}));
    EXPECT_EQ(site.Log(), (std::vector<std::string>{"Verziók keresése...", site.Get("/program/"),
                                                    " -> ../", " -> 1.0/", " -> 2.0/"}));

    // The name is read after version.txt has been fetched.
    Peer(*site.form).HttpGet("/program/version.txt");
    EXPECT_EQ(Peer(*site.form).ReadLatestVersionName(), "2.0/");
}

// A Name that ends in "/" is asked for as it is: a server that tidies "//"
// with a redirect still answers, and the absolute links of an IIS listing
// lose the Name.
TEST(GetVersionList, TheNameIsRequestedWithOneSlashAndIsTheLinksBase)
{
    Site site;
    site.Listing("program", ReadFixture("iis/program.html"));
    // merge_slashes off keeps "//" in the URI, and any such URI is redirected to /program/. A
    // request with a doubled slash would therefore show up as a second request line.
    site.Serve("merge_slashes off;\nlocation ~ \"//\" { return 301 /program/; }\n");

    const TStringList list = Peer(*site.form).GetVersionList();

    // The absolute links of the IIS fixture are shortened relative to the Name. This listing has
    // no parent link.
    EXPECT_EQ(list, (TStringList{"1.0/", "2.0/"}));
    EXPECT_EQ(site.Requests(), Gets({"/program/"}));
    EXPECT_EQ(site.Log(), (std::vector<std::string>{"Verziók keresése...", site.Get("/program/"),
                                                    " -> 1.0/", " -> 2.0/"}));
}

TEST(GetVersionList, OnlyAParentLinkLeavesNoCandidate)
{
    Site site;
    site.File("program/notes.txt", "n");
    site.Serve();

    // The autoindex lists only "../" and notes.txt.
    const TStringList list = Peer(*site.form).GetVersionList();

    EXPECT_EQ(list, (TStringList{"../"}));
    EXPECT_TRUE(vardel::VersionCandidates(list).empty());
}

} // namespace
