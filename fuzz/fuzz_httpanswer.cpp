// The parts of a Player API answer that are read without the network: the
// first byte chooses what the rest is, a gzip/deflate body inflated under its
// cap (0), or the header values Content-Disposition (1), Content-Type (2)
// and Content-Encoding (3).

#include "fuzzsupport.h"

#include "PlHttpRequest.h"

#include <QFileInfo>

using PlayerAPI::PlHttpRequestWorker;

namespace {

// Small enough that a short input can reach it, as the real cap can be reached.
constexpr qint64 FuzzInflateCap = 1024 * 1024;

void inflateBody(const QByteArray &body)
{
    QByteArray inflated;
    const bool ok = PlHttpRequestWorker::inflate(body, FuzzInflateCap, &inflated);
    vqfuzz::check(inflated.size() <= FuzzInflateCap, "inflated past the cap");
    vqfuzz::check(ok || inflated.isEmpty(), "refused stream left output behind");
    if (ok) {
        // What was inflated deflates and inflates back to itself.
        const QByteArray again = PlHttpRequestWorker::decompress(
            PlHttpRequestWorker::compress(inflated, 6, PlHttpRequestWorker::Gzip));
        vqfuzz::check(again == inflated, "inflated body does not survive a second round");
    }
}

void dispositionName(const QByteArray &value)
{
    const QString name = PlHttpRequestWorker::attachmentFileName(QString::fromUtf8(value));
    if (name.isEmpty())
        return;
    // The name is saved inside the download folder and nowhere else.
    vqfuzz::check(!name.contains(u'/') && !name.contains(u'\\') && !name.startsWith(u'.'),
                  "attachment name leaves its folder", name.toUtf8());
    for (const QChar c : name)
        vqfuzz::check(c.unicode() >= 0x20 && c.unicode() != 0x7F, "attachment name holds a control character",
                      name.toUtf8());
    // Joined as the worker joins it, the file lies directly in the folder.
    const QString folder = QStringLiteral("/downloads/fuzz");
    const QFileInfo saved(folder + u'/' + name);
    vqfuzz::check(saved.absolutePath() == folder && saved.fileName() == name, "attachment path leaves its folder",
                  saved.filePath().toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    vqfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest = vqfuzz::bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        inflateBody(rest);
        break;
    case 1:
        dispositionName(rest);
        break;
    case 2:
        (void)PlHttpRequestWorker::mediaType(QString::fromUtf8(rest));
        break;
    default:
        for (const QString &coding : PlHttpRequestWorker::contentCodings(QString::fromUtf8(rest)))
            vqfuzz::check(coding == coding.trimmed() && coding == coding.toLower(), "coding not normalised",
                          coding.toUtf8());
        break;
    }
    return 0;
}
