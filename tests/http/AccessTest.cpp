// Recorders behind a login or serving HTTPS: the challenge and URL parsers, the certificate
// check, and the fetchers against the simulated recorder with --auth and --tls.
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/download/HttpFetch.h"
#include "control/download/RecorderAccess.h"
#include "platform/net/HttpChallenge.h"
#include "platform/net/TlsTrust.h"
#include "tests/http/TestCertificate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tools/dvrsim/DvrSim.h"

namespace {

using korvex::sim::DvrSim;
using korvex::sim::SimLoginKind;
using korvex::test::LogCapture;
using korvex::test::TempDir;
using korvex::test::TestCertificate;
using picvox::AccessRefusal;
using picvox::ImageFetch;
using picvox::Login;
using picvox::SecretText;
using picvox::TrustAnswer;

// ---- parsers ----

TEST(HttpChallenges, EveryChallengeWithItsParameters) {
    struct Case {
        std::vector<std::string> values;
        std::vector<std::pair<std::string, std::string>> schemeAndRealm;
    };
    const Case cases[] = {
        {{"Basic realm=\"DVR\""}, {{"basic", "DVR"}}},
        // Commas and escaped quotes inside quoted values; two challenges in one value.
        {{"Digest realm=\"a, b\", qop=\"auth\", nonce=\"x\\\"y\", Basic realm=\"c\""},
         {{"digest", "a, b"}, {"basic", "c"}}},
        {{"Negotiate", "basic REALM=plain"}, {{"negotiate", ""}, {"basic", "plain"}}},
        // An unterminated quote ends what can be read of the value.
        {{"Basic realm=\"open"}, {{"basic", ""}}},
        {{"=nothing"}, {}},
        {{""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.front());
        const auto parsed = platform::parseChallenges(c.values);
        ASSERT_EQ(parsed.size(), c.schemeAndRealm.size());
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].scheme, c.schemeAndRealm[i].first);
            EXPECT_EQ(parsed[i].realm(), c.schemeAndRealm[i].second);
        }
    }
    const auto digest = platform::parseChallenges({cases[1].values});
    EXPECT_EQ(digest[0].params.at("nonce"), "x\"y");
    // A hostile value costs no more than its bound.
    const std::string huge = "Basic realm=\"" + std::string(100000, 'r') + "\"";
    const auto bounded = platform::parseChallenges({huge});
    ASSERT_EQ(bounded.size(), 1u);
    EXPECT_TRUE(bounded[0].params.empty());
}

TEST(UrlUserInfo, LogLinesLoseItAndLoginsComeFromIt) {
    struct Case {
        const char* url;
        const char* shown;
        bool hasLogin;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://admin:p%40ss@dvr:81/a@b", "http://dvr:81/a@b", true, "admin", "p@ss"},
        {"https://viewer@[::1]:8443/x", "https://[::1]:8443/x", true, "viewer", ""},
        {"http://dvr/cgi?u=a@b", "http://dvr/cgi?u=a@b", false, "", ""},
        {"dvr/live.jp2", "dvr/live.jp2", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(platform::withoutUserInfo(c.url), c.shown);
        std::string user, password;
        ASSERT_EQ(platform::userInfoOf(c.url, user, password), c.hasLogin);
        if (c.hasLogin) {
            EXPECT_EQ(user, c.user);
            EXPECT_EQ(password, c.password);
        }
    }
}

TEST(Sha256Text, ColonsAndEitherCaseButNothingElse) {
    const std::string hex(64, 'a');
    std::string colons;
    for (int i = 0; i < 32; ++i)
        colons += std::string(i ? ":" : "") + "AA";
    ASSERT_TRUE(platform::parseSha256(hex));
    EXPECT_EQ(platform::parseSha256(colons), platform::parseSha256(hex));
    EXPECT_EQ(platform::sha256Hex(*platform::parseSha256(colons)), hex);
    for (const std::string& bad : {hex.substr(1), hex + "a", ":" + hex, hex + ":",
                                   std::string(62, 'a') + "::aa", std::string(63, 'a') + "g"}) {
        EXPECT_FALSE(platform::parseSha256(bad)) << bad;
    }
}

// ---- the certificate check ----

// The check as the handshake runs it, on a chain of the given certificates against a store that
// trusts `authority`.
struct ChainVerdict {
    bool accepted = false;
    platform::PeerCertificate seen;
};
ChainVerdict judge(const TestCertificate& leaf, const TestCertificate& authority,
                   const std::string& host, const std::optional<platform::Sha256>& pin) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority.cert());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf.cert(), nullptr);
    ChainVerdict verdict;
    verdict.accepted = platform::verifyServerChain(ctx, host, pin, verdict.seen);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return verdict;
}

TEST(ServerChain, AuthorityAndHostNameOrExactlyThePin) {
    TestCertificate::Options caOptions;
    caOptions.commonName = "Test authority";
    caOptions.subjectAltNames = {};
    caOptions.authority = true;
    const TestCertificate authority(caOptions);
    TestCertificate::Options leafOptions;
    leafOptions.subjectAltNames = {"DNS:dvr.example", "IP:127.0.0.1"};
    const TestCertificate signedLeaf(leafOptions, &authority);
    const TestCertificate selfMade(leafOptions);
    TestCertificate::Options expiredOptions = leafOptions;
    expiredOptions.validFromSeconds = -7200;
    expiredOptions.validForSeconds = 3600;
    const TestCertificate expired(expiredOptions, &authority);
    const auto pinOf = [](const TestCertificate& c) { return platform::parseSha256(c.sha256()); };

    struct Case {
        const char* what;
        const TestCertificate& leaf;
        std::string host;
        std::optional<platform::Sha256> pin;
        bool accepted;
    };
    const Case cases[] = {
        {"signed, its name", signedLeaf, "dvr.example", std::nullopt, true},
        {"signed, its address", signedLeaf, "127.0.0.1", std::nullopt, true},
        {"signed, another host", signedLeaf, "other.example", std::nullopt, false},
        {"signed, a suffix of its name", signedLeaf, "example", std::nullopt, false},
        {"self-made", selfMade, "dvr.example", std::nullopt, false},
        {"self-made, pinned, any host", selfMade, "other.example", pinOf(selfMade), true},
        {"self-made, another pin", selfMade, "dvr.example", pinOf(signedLeaf), false},
        {"expired", expired, "dvr.example", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChainVerdict verdict = judge(c.leaf, authority, c.host, c.pin);
        EXPECT_EQ(verdict.accepted, c.accepted) << verdict.seen.problem;
        EXPECT_EQ(platform::sha256Hex(verdict.seen.sha256), c.leaf.sha256());
        EXPECT_NE(verdict.seen.subject.find("CN=recorder.test"), std::string::npos);
        EXPECT_NE(verdict.seen.validity.find(" UTC to "), std::string::npos);
        EXPECT_EQ(verdict.seen.problem.empty(), c.accepted && !c.pin);
    }
}

// ---- the fetchers against a recorder behind a login or TLS ----

struct FakeQuestions : picvox::AccessQuestions {
    struct Asked {
        std::string recorder;
        std::string realm;
        int attempt;
    };
    std::vector<std::optional<Login>> logins;  // answered in turn, then nothing
    std::vector<Asked> asked;
    TrustAnswer trust = TrustAnswer::Refused;
    std::vector<std::pair<std::string, picvox::CertificateFacts>> trustAsked;

    std::optional<Login> credentials(const std::string& recorder, const std::string& realm,
                                     int attempt) override {
        asked.push_back({recorder, realm, attempt});
        if (asked.size() > logins.size())
            return std::nullopt;
        return logins[asked.size() - 1];
    }
    TrustAnswer trustCertificate(const std::string& recorder,
                                 const picvox::CertificateFacts& facts) override {
        trustAsked.emplace_back(recorder, facts);
        return trust;
    }
};

Login login(const std::string& user, const std::string& password) {
    return Login{user, SecretText(password)};
}

constexpr const char* kPassword = "Xq7-secret-Zv9";

class AccessFetchTest : public ::testing::Test {
protected:
    // A recorder with this login and, with `certificate`, over TLS.
    void startRecorder(SimLoginKind kind, const TestCertificate* certificate = nullptr) {
        korvex::sim::DvrSimOptions options;
        options.content.width = 64;
        options.content.height = 48;
        options.segmentMs = 100;
        options.soundSinceLastRequest = false;
        options.login = {kind, "admin", kPassword, "dvrsim"};
        if (certificate) {
            const std::string stem = dir_.file("recorder" + std::to_string(++certificates_));
            certificate->write(stem);
            options.tls = korvex::sim::SimTls{stem + ".crt", stem + ".key"};
        }
        sim_ = std::make_unique<DvrSim>(options);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
        useBase(sim_->baseUrl());
    }
    void useBase(const std::string& base) {
        params_ = picvox::HttpThreadParams{};
        params_.fetch.locationBase = base;
        params_.fetch.imageUrl = "dvr/live.jp2";
        params_.fetch.waveUrl = "dvr/live.wav";
        params_.fetch.firstWaveUrl = "dvr/live.wav";
        params_.fetch.cacheTimeMs = 4000;
        params_.fetch.waveRequestIntervalMs = 1000;
        params_.stopOrder = &stop_;
        params_.access = access_.get();
    }
    // A new run: nothing is remembered but the per-user store.
    void newRun() {
        access_ = std::make_unique<picvox::RecorderAccess>(&questions_, store());
        params_.access = access_.get();
    }
    ImageFetch fetchPicture() {
        return picvox::GetImgFile(dir_.file("live.jp2"), params_, true, nullptr, nullptr, 0);
    }
    std::string recorderName() const { return "http" + tlsS() + "://127.0.0.1:" + port(); }
    std::string port() const { return std::to_string(sim_->port()); }
    std::string tlsS() const { return sim_->baseUrl().rfind("https", 0) == 0 ? "s" : ""; }
    std::string store() const { return dir_.file("registry.ini"); }
    std::string refusal() const { return access_->refusalText(); }
    int pictureRequests() const { return sim_->requestCount("/dvr/live.jp2"); }
    std::string logText() const {
        std::string all;
        for (const std::string& t : log_.texts())
            all += t + "\n";
        return all;
    }

    LogCapture log_;
    TempDir dir_{"access"};
    std::unique_ptr<DvrSim> sim_;
    picvox::StopOrder stop_;
    FakeQuestions questions_;
    std::unique_ptr<picvox::RecorderAccess> access_ =
        std::make_unique<picvox::RecorderAccess>(&questions_, store());
    picvox::HttpThreadParams params_;
    int certificates_ = 0;
};

TEST_F(AccessFetchTest, EachLoginKindIsAskedOnceAndKeptForTheRun) {
    for (SimLoginKind kind : {SimLoginKind::Basic, SimLoginKind::Digest}) {
        SCOPED_TRACE(kind == SimLoginKind::Basic ? "basic" : "digest");
        questions_ = FakeQuestions{};
        questions_.logins = {login("admin", kPassword)};
        newRun();
        startRecorder(kind);
        EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
        ASSERT_EQ(questions_.asked.size(), 1u);
        EXPECT_EQ(questions_.asked[0].recorder, recorderName());
        EXPECT_EQ(questions_.asked[0].realm, "dvrsim");
        EXPECT_EQ(questions_.asked[0].attempt, 0);
        const int refusedBefore = sim_->refusedLogins();
        // The next fetches carry the login without asking; Basic sends it at once, Digest answers
        // the recorder's challenge within the same request.
        EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
        EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
        EXPECT_EQ(questions_.asked.size(), 1u);
        EXPECT_EQ(sim_->refusedLogins() - refusedBefore, kind == SimLoginKind::Basic ? 0 : 2);
        EXPECT_FALSE(access_->refusal());
    }
    EXPECT_EQ(logText().find(kPassword), std::string::npos);
}

TEST_F(AccessFetchTest, ALoginRefusedIsAskedOnceMoreThenTheRunIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::optional<Login>> answers;
        ImageFetch result;
        std::vector<int> attempts;
        std::optional<AccessRefusal> refusal;
        const char* text;
    };
    const Case cases[] = {
        {"wrong, then right",
         {login("admin", "wrong"), login("admin", kPassword)},
         ImageFetch::Whole,
         {0, 1},
         std::nullopt,
         ""},
        {"wrong twice",
         {login("admin", "wrong"), login("admin", "wrong again")},
         ImageFetch::Failed,
         {0, 1},
         AccessRefusal::LoginRefused,
         "the recorder refused the login"},
        {"wrong, then no answer",
         {login("admin", "wrong")},
         ImageFetch::Failed,
         {0, 1},
         AccessRefusal::LoginRefused,
         "the recorder refused the login"},
        {"no answer",
         {},
         ImageFetch::Failed,
         {0},
         AccessRefusal::LoginNeeded,
         "the recorder asks for a login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        questions_ = FakeQuestions{};
        questions_.logins = c.answers;
        newRun();
        startRecorder(SimLoginKind::Digest);
        EXPECT_EQ(fetchPicture(), c.result);
        std::vector<int> attempts;
        for (const auto& a : questions_.asked)
            attempts.push_back(a.attempt);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(access_->refusal(), c.refusal);
        EXPECT_EQ(refusal(), c.text);
        if (!c.refusal)
            continue;
        EXPECT_EQ(params_.progress.pictureFailure, c.text);
        // Once refused, the run sends nothing more and asks nothing more.
        const int requests = pictureRequests();
        const std::size_t asked = questions_.asked.size();
        EXPECT_EQ(fetchPicture(), ImageFetch::Failed);
        EXPECT_EQ(picvox::GetWaveFile(dir_.file("live.wav"), 1, nullptr, 0, params_, nullptr, 0),
                  0);
        EXPECT_EQ(params_.progress.failure, c.text);
        EXPECT_EQ(pictureRequests(), requests);
        EXPECT_EQ(sim_->requestCount("/dvr/live.wav"), 0);
        EXPECT_EQ(questions_.asked.size(), asked);
    }
}

TEST_F(AccessFetchTest, TheLoginOfTheLocationIsUsedAndNeverLogged) {
    startRecorder(SimLoginKind::Basic);
    useBase("http://admin:" + std::string(kPassword) + "@127.0.0.1:" + port() + "/");
    EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
    EXPECT_TRUE(questions_.asked.empty());
    // A refused one is followed by the question.
    sim_.reset();
    newRun();
    questions_.logins = {login("admin", kPassword)};
    startRecorder(SimLoginKind::Basic);
    useBase("http://admin:stale@127.0.0.1:" + port() + "/");
    EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
    EXPECT_EQ(questions_.asked.size(), 1u);
    const std::string log = logText();
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_EQ(log.find("stale"), std::string::npos) << log;
    EXPECT_EQ(log.find("admin"), std::string::npos) << log;
}

TEST_F(AccessFetchTest, WithoutTheRunsAccessA401IsAnAnswerLikeAnyOther) {
    startRecorder(SimLoginKind::Basic);
    params_.access = nullptr;
    EXPECT_EQ(fetchPicture(), ImageFetch::Failed);
    EXPECT_EQ(params_.progress.pictureFailure, "the recorder answers 401 for the picture");
}

TEST_F(AccessFetchTest, ASelfMadeCertificateIsRefusedUnlessTrusted) {
    const TestCertificate certificate({});
    struct Case {
        TrustAnswer answer;
        ImageFetch result;
        bool stored;
    };
    for (const Case& c : {Case{TrustAnswer::Refused, ImageFetch::Failed, false},
                          Case{TrustAnswer::ThisRun, ImageFetch::Whole, false},
                          Case{TrustAnswer::Always, ImageFetch::Whole, true}}) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        std::filesystem::remove(store());
        questions_ = FakeQuestions{};
        questions_.trust = c.answer;
        newRun();
        startRecorder(SimLoginKind::None, &certificate);
        EXPECT_EQ(fetchPicture(), c.result);
        ASSERT_EQ(questions_.trustAsked.size(), 1u);
        const auto& [recorder, facts] = questions_.trustAsked[0];
        EXPECT_EQ(recorder, "https://127.0.0.1:" + port());
        EXPECT_EQ(facts.sha256, certificate.sha256());
        EXPECT_NE(facts.subject.find("CN=recorder.test"), std::string::npos);
        EXPECT_NE(facts.validity.find(" UTC to "), std::string::npos);
        // Asked once per recorder and run.
        EXPECT_EQ(fetchPicture(), c.result);
        EXPECT_EQ(questions_.trustAsked.size(), 1u);
        if (c.result == ImageFetch::Failed) {
            EXPECT_EQ(refusal(), "the recorder's certificate is not trusted (SHA-256 " +
                                     certificate.sha256() + ")");
        }
        EXPECT_EQ(picvox::TrustedCertificate(store(), "127.0.0.1:" + port()).has_value(), c.stored);
        // The next run takes a kept certificate without asking, and asks again otherwise.
        questions_ = FakeQuestions{};
        questions_.trust = TrustAnswer::ThisRun;
        newRun();
        EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
        EXPECT_EQ(questions_.trustAsked.size(), c.stored ? 0u : 1u);
    }
}

TEST_F(AccessFetchTest, APinnedCertificateIsTakenWhateverHostItNames) {
    TestCertificate::Options options;
    options.commonName = "elsewhere.test";
    options.subjectAltNames = {"DNS:elsewhere.test"};
    const TestCertificate certificate(options);
    startRecorder(SimLoginKind::None, &certificate);
    ASSERT_TRUE(picvox::KeepTrustedCertificate(store(), "127.0.0.1:" + port(),
                                               *platform::parseSha256(certificate.sha256())));
    newRun();
    EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
    EXPECT_TRUE(questions_.trustAsked.empty());
    EXPECT_TRUE(picvox::ForgetTrustedCertificate(store(), "127.0.0.1:" + port()));
    newRun();
    EXPECT_EQ(fetchPicture(), ImageFetch::Failed);
    EXPECT_EQ(questions_.trustAsked.size(), 1u);
}

TEST_F(AccessFetchTest, AChangedCertificateIsRefusedNamingBoth) {
    const TestCertificate before({});
    const TestCertificate now({});
    startRecorder(SimLoginKind::None, &now);
    ASSERT_TRUE(picvox::KeepTrustedCertificate(store(), "127.0.0.1:" + port(),
                                               *platform::parseSha256(before.sha256())));
    questions_.trust = TrustAnswer::Always;
    newRun();
    EXPECT_EQ(fetchPicture(), ImageFetch::Failed);
    EXPECT_TRUE(questions_.trustAsked.empty());
    EXPECT_EQ(access_->refusal(), AccessRefusal::CertificateChanged);
    EXPECT_EQ(refusal(), "the recorder's certificate changed (SHA-256 " + now.sha256() +
                             ", trusted " + before.sha256() + ")");
    // The trusted one stays until the user forgets it.
    EXPECT_EQ(picvox::TrustedCertificate(store(), "127.0.0.1:" + port()),
              platform::parseSha256(before.sha256()));
}

TEST_F(AccessFetchTest, ADigestLoginOverTls) {
    const TestCertificate certificate({});
    questions_.trust = TrustAnswer::ThisRun;
    questions_.logins = {login("admin", kPassword)};
    startRecorder(SimLoginKind::Digest, &certificate);
    EXPECT_EQ(fetchPicture(), ImageFetch::Whole);
    EXPECT_EQ(picvox::GetWaveFile(dir_.file("live.wav"), 1, nullptr, 0, params_, nullptr, 0), 1);
    EXPECT_EQ(questions_.trustAsked.size(), 1u);
    EXPECT_EQ(questions_.asked.size(), 1u);
    EXPECT_EQ(questions_.asked[0].recorder, "https://127.0.0.1:" + port());
}

}  // namespace
