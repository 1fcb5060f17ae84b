#pragma once

// What the live recognition run hands to each input's recognition client and audio sender when it
// creates them. The client and the sender call these on the client's thread (the overflow handler:
// on the capture thread that overflowed the queue); each handler must return at once, handing its
// values to the run's own thread itself.

#include "recognition/ACPClientError.h"
#include "model/StoredEnumerations.h"
#include "recognition/ACPRecognition.h"

#include <QString>

#include <functional>
#include <variant>

namespace voxlane {

// How far a vocabulary revision got on its way into the recognizer.
struct ACPVocabularyApplicationState {
    enum class Kind {
        Saved,    // finishing began before the revision was applied: it stays saved, not applied
        Pending,  // a vocabulary update was accepted
        Applying, // a reload is about to end the current recognition
        Applied,  // the recognizer accepted a start carrying the revision
        Failed,   // the revision could not be applied (message says why)
    };
    Kind kind = Kind::Pending;
    qint64 revision = 0;
    QString message; // Failed only

    friend bool operator==(const ACPVocabularyApplicationState &, const ACPVocabularyApplicationState &) = default;
};

struct ACPRecognitionHandlers {
    // A final result, on the session timeline, with the language of the recognition that made it.
    std::function<void(const ACPRecognition &, RecognitionLanguage)> result;
    // The input's interim text; an empty text clears it.
    std::function<void(const QString &)> interim;
    // An error text of the input's recognition, fatal or not.
    std::function<void(const QString &)> error;
    // The text of the error that ended the input's recognition while it was not finishing.
    std::function<void(const QString &)> connectionFailed;
    std::function<void(const ACPVocabularyApplicationState &)> vocabularyState;
};

// A fresh key for the speech service (the run obtains it from the own backend as an instant key),
// or why there is none (a cancellation when the run is gone).
using RecoveryKeyResult = Result<QString, ACPFailure>;
using RecoveryKeyReply = std::function<void(const RecoveryKeyResult &)>;
// Asked for a new key when the service stops accepting audio. It answers once, through the reply,
// from any thread; the client gives it the 15 s of its transition time-out.
using RecoveryKeyProvider = std::function<void(RecoveryKeyReply reply)>;

// Called once when an input's audio queue overflows.
using AudioOverflowHandler = std::function<void()>;

} // namespace voxlane
