#pragma once

// What the dictionary flows need beyond a view model on real services: the Lingle stand-in and a
// cache in the temporary data folder, the Lingle token under a keyring service of the test's own,
// and a speech-service stand-in for running recognitions.

#include "ViewModelTestSupport.h"

#include "StandinProcess.h"
#include "dictionary/LingleCredentialStore.h"
#include "dictionary/LingleDictionaryCache.h"
#include "recognition/ACPRecognitionClient.h"

#include <QJsonArray>
#include <QLocale>
#include <QNetworkReply>

namespace voxlane::test {

// The system keyring with every service name made the test's own, so that tests running side by
// side never share the one Lingle token item.
class RenamedServiceKeychain final : public SecretStore
{
public:
    explicit RenamedServiceKeychain(QString suffix) : m_suffix(std::move(suffix)) {}
    SecretResult read(const QString &service, const QString &item) override
    {
        return SystemKeychain::shared().read(service + m_suffix, item);
    }
    SecretResult write(const QString &service, const QString &item, const QByteArray &data) override
    {
        return SystemKeychain::shared().write(service + m_suffix, item, data);
    }
    SecretResult remove(const QString &service, const QString &item) override
    {
        return SystemKeychain::shared().remove(service + m_suffix, item);
    }
    void readAsync(const QString &service, const QString &item, QObject *context, SecretCallback done) override
    {
        SystemKeychain::shared().readAsync(service + m_suffix, item, context, std::move(done));
    }
    void writeAsync(const QString &service, const QString &item, const QByteArray &data, QObject *context,
                    SecretCallback done) override
    {
        SystemKeychain::shared().writeAsync(service + m_suffix, item, data, context, std::move(done));
    }
    void removeAsync(const QString &service, const QString &item, QObject *context, SecretCallback done) override
    {
        SystemKeychain::shared().removeAsync(service + m_suffix, item, context, std::move(done));
    }

private:
    QString m_suffix;
};

class DictionaryViewModelTest : public ViewModelTest
{
protected:
    static void SetUpTestSuite()
    {
        ViewModelTest::SetUpTestSuite();
        s_lingle = new StandinProcess;
        if (!s_lingle->start(QStringLiteral("tools/lingle-standin/lingle_standin.py"), {}, 30000))
            ADD_FAILURE() << s_lingle->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_lingle;
        s_lingle = nullptr;
        ViewModelTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        ViewModelTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        setLingleState(QJsonObject{{"tokens", QJsonObject{}}});
    }
    void TearDown() override
    {
        ViewModelTest::TearDown();
        EXPECT_TRUE(LingleCredentialStore(m_lingleKeychain).saveToken({}));
        QLocale::setDefault(QLocale::c());
    }

    MainViewModelServices makeDictionaryServices()
    {
        MainViewModelServices services = makeServices();
        m_userWords = services.userDictionaryStore.get();
        services.lingleDictionaryCache = std::make_unique<LingleDictionaryCache>(
            lingleFolder(), s_lingle->baseUrl().resolved(QUrl(QStringLiteral("api/"))), m_clock);
        services.lingleCredentialStore = std::make_unique<LingleCredentialStore>(m_lingleKeychain);
        services.openURL = [this](const QUrl &url) {
            m_openedURLs.append(url);
            return true;
        };
        return services;
    }
    MainViewModel &launchDictionary() { return launch(makeDictionaryServices()); }
    MainViewModel &launchSignedIn()
    {
        storeSignedInAccount();
        MainViewModel &model = launch(makeDictionaryServices());
        EXPECT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
        EXPECT_TRUE(model.account().isAuthenticated());
        return model;
    }

    QString lingleFolder() const { return dataFolder() + QStringLiteral("/Dictionary/Lingle"); }
    QString dictionaryFolder() const { return dataFolder() + QStringLiteral("/Dictionary"); }

    // The Lingle stand-in's accounts for the token "tk": display name and word count by account.
    void setLingleAccounts(const QList<std::tuple<QString, QString, int>> &accounts)
    {
        QJsonArray dictionaries;
        QJsonObject words;
        for (const auto &[id, name, count] : accounts) {
            dictionaries.append(QJsonObject{{"account", id}, {"display_name", name}});
            QJsonArray list;
            for (int i = 0; i < count; ++i)
                list.append(QJsonObject{{"written", QStringLiteral("%1語%2").arg(name).arg(i)}, {"spoken", QStringLiteral("ご")}});
            words.insert(id, list);
        }
        setLingleState(QJsonObject{
            {"tokens", QJsonObject{{"tk", QJsonObject{{"dictionaries", dictionaries}, {"words", words}}}}}});
    }
    void setLingleState(const QJsonObject &state)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(s_lingle->baseUrl().resolved(QUrl(QStringLiteral("__standin/state"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = network.post(request, QJsonDocument(state).toJson());
        waitUntil([reply] { return reply->isFinished(); });
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();
    }
    // Saves the token as the settings page does; the keyring's message when that failed. The
    // status line as the save's answer left it goes to `statusWhenSaved`.
    static Result<void, QString> saveLingleSettings(MainViewModel &model, const QString &token,
                                                    QString *statusWhenSaved = nullptr)
    {
        return awaitResult<Result<void, QString>>([&](auto done) {
            model.wordDictionaries().saveLingleSettings(token, [&model, statusWhenSaved, done](const Result<void, QString> &saved) {
                if (statusWhenSaved)
                    *statusWhenSaved = model.statusLine().text();
                done(saved);
            });
        });
    }
    // The stored token as the settings page reads it.
    static QString storedLingleAccessToken(MainViewModel &model)
    {
        return awaitResult<QString>([&](auto done) { model.wordDictionaries().loadStoredLingleAccessToken(&model, done); });
    }

    // Refreshes the cache through the view model with the token "tk".
    void refreshLingle(MainViewModel &model)
    {
        ASSERT_TRUE(saveLingleSettings(model, QStringLiteral("tk")));
        model.wordDictionaries().refreshLingleDictionaries();
        ASSERT_TRUE(waitUntil([&] { return !model.wordDictionaries().isLingleDictionaryRefreshing(); }));
    }

    // The mutations pushed in each "dictionary/sync" request, and the logged paths of the
    // dictionary requests in order.
    QList<QJsonArray> pushedBatches()
    {
        QList<QJsonArray> batches;
        for (const QJsonObject &entry : backend().requests(QStringLiteral("/dictionary/sync")))
            batches.append(QJsonDocument::fromJson(entry[QStringLiteral("body")].toString().toUtf8())
                               .object()[QStringLiteral("mutations")].toArray());
        return batches;
    }
    QStringList dictionaryRequests()
    {
        QStringList paths;
        for (const QJsonValue &entry : backend().log()) {
            const QString path = entry[QStringLiteral("path")].toString();
            if (!path.startsWith(QStringLiteral("/dictionary/")))
                continue;
            const QJsonArray after = entry[QStringLiteral("query")][QStringLiteral("afterRevision")].toArray();
            paths.append(path.mid(12) + (after.isEmpty() ? QString() : QStringLiteral("?") + after[0].toString()));
        }
        return paths;
    }

    // The account's words as another store reads them from disk.
    UserDictionaryStore::Document accountDocument(const QString &accountID = QStringLiteral("user-demo"))
    {
        UserDictionaryStore store(m_clock);
        EXPECT_TRUE(store.switchAccount(accountID, false).ok());
        return store.document();
    }

    // Words queued in the account's file before the view model starts.
    void queueAccountWords(int count, const QString &accountID = QStringLiteral("user-demo"))
    {
        UserDictionaryStore store(m_clock);
        ASSERT_TRUE(store.switchAccount(accountID, false).ok());
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(store.addWord(QStringLiteral("単語%1").arg(i), QStringLiteral("たんご")).ok());
    }

    bool isSynced(const MainViewModel &model) const
    {
        return std::holds_alternative<UserDictionarySyncStatus::Synced>(model.wordDictionaries().userDictionarySyncStatus().value);
    }

    RenamedServiceKeychain m_lingleKeychain{QStringLiteral(".test-") + QUuid::createUuid().toString(QUuid::Id128)};
    QList<QUrl> m_openedURLs;
    // The word store the last view model made by makeDictionaryServices owns.
    UserDictionaryStore *m_userWords = nullptr;
    static inline StandinProcess *s_lingle = nullptr;
};

} // namespace voxlane::test
