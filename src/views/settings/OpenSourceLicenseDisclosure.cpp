/*
 * Shows a licence title as a wide button that folds a read-only text area out and in. A click goes
 * to setExpanded(), which turns the chevron, has licenseText() read the file when opening, and
 * then shows or hides the area. The file's path is put together from the shared resourceRoot() and
 * the parts given to the constructor. A failed read is not reported to the caller: the failure
 * sentence simply stands in the text area instead of the licence.
 */
#include "OpenSourceLicenseDisclosure.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace voxlane {

// A small chevron pointing down, turned upside down while the row is open.
class OpenSourceLicenseDisclosure::Chevron : public QWidget
{
public:
    explicit Chevron(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(12, 12);
        // Lets clicks on the chevron reach the button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setForegroundRole(QPalette::PlaceholderText);
    }
    void setTurned(bool turned)
    {
        m_turned = turned;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moves the origin to the middle of the widget, so the half turn below flips the arrow in
        // place.
        painter.translate(width() / 2.0, height() / 2.0);
        if (m_turned)
            painter.rotate(180);
        QPen pen(palette().color(foregroundRole()), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath path;
        path.moveTo(-4.5, -2);
        path.lineTo(0, 2.5);
        path.lineTo(4.5, -2);
        painter.drawPath(path);
    }

private:
    bool m_turned = false;
};

QString &OpenSourceLicenseDisclosure::resourceRoot()
{
    // One value shared by all rows; since a reference is returned, assigning to it changes where
    // every later read looks.
    static QString root = QStringLiteral(":");
    return root;
}

OpenSourceLicenseDisclosure::OpenSourceLicenseDisclosure(QString title, QString resourceName,
                                                         std::optional<QString> resourceExtension,
                                                         std::optional<QString> subdirectory, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)), m_resourceName(std::move(resourceName)),
      m_resourceExtension(std::move(resourceExtension)), m_subdirectory(std::move(subdirectory)),
      m_button(new QPushButton(this)), m_chevron(nullptr), m_text(new QPlainTextEdit(this))
{
    m_button->setFlat(true);
    // The title sits in a layout inside the button, not in the button's own text, so the button's
    // size hint does not know it; the height is set here instead.
    m_button->setMinimumHeight(60);
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_button->setAccessibleName(m_title);
    m_button->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(m_button);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *label = new QLabel(m_title, m_button);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    m_chevron = new Chevron(m_button);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(m_chevron);

    m_text->setReadOnly(true);
    m_text->setMaximumHeight(180);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size follows the title's font, not the system's fixed font: a title of 10 points gives a
    // text of 8.5.
    mono.setPointSizeF(font.pointSizeF() * 0.85);
    m_text->setFont(mono);
    m_text->setAccessibleName(m_title);
    m_text->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_button);
    layout->addWidget(m_text);

    connect(m_button, &QPushButton::clicked, this, [this] { setExpanded(!m_isExpanded); });
}

// Calling it with true on an open row reads the file again.
void OpenSourceLicenseDisclosure::setExpanded(bool expanded)
{
    m_isExpanded = expanded;
    m_chevron->setTurned(expanded);
    if (expanded) {
        // Read each time the row opens; nothing is kept.
        m_text->setPlainText(licenseText());
    }
    m_text->setVisible(expanded);
}

// Joins the parts with slashes and skips those not set: root ":", subdirectory "a", name "b" and
// extension "txt" give ":/a/b.txt", while the name alone gives ":/b".
QString OpenSourceLicenseDisclosure::licenseText() const
{
    QString path = resourceRoot();
    if (m_subdirectory)
        path += QLatin1Char('/') + *m_subdirectory;
    path += QLatin1Char('/') + m_resourceName;
    if (m_resourceExtension)
        path += QLatin1Char('.') + *m_resourceExtension;
    const QString failure = QStringLiteral("ライセンス情報を読み込めませんでした。");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Can only be asked after decoding. One invalid sequence rejects the whole text, so no
    // half-garbled licence is shown; an empty file passes and gives an empty text.
    if (decoder.hasError())
        return failure;
    return text;
}

} // namespace voxlane
