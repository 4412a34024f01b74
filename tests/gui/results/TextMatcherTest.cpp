// CTextMatcher: byte-exact and case-folded substring search over cell texts.

#include <QTest>
#include <string>

#include "CTextMatcher.h"
#include "OffscreenTestMain.h"

// Runs tables of patterns and texts through CTextMatcher; each _data function supplies the rows
// for the test of the same name. A matcher is built from a pattern and a case flag, then asked
// whether a text contains the pattern. The rows fix two levels of folding: full Unicode letters
// where the text is valid UTF-8, and ASCII letters alone where it is not. The validity check
// behind that distinction has a table of its own.
class TextMatcherTest : public QObject {
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void everyPosition_data();
    void everyPosition();
    void validUtf8_data();
    void validUtf8();
};

void TextMatcherTest::matches_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("expected");

    // A plain literal converts to QByteArray only up to its first NUL, so a row with a NUL inside
    // must pass the length itself.
    auto row = [](const char* name, const QByteArray& pattern, bool matchCase,
                  const QByteArray& text, bool expected) {
        QTest::newRow(name) << pattern << matchCase << text << expected;
    };
    // a to z and A to Z, both ways.
    row("abc finds ABC", "abc", false, "xxABCxx", true);
    row("abc finds aBc", "abc", false, "aBc", true);
    row("ABC finds abc", "ABC", false, "abc", true);
    row("case: abc misses ABC", "abc", true, "ABC", false);
    row("case: abc finds abc", "abc", true, "xabcx", true);
    row("case: Abc misses aBc", "Abc", true, "aBc", false);
    row("size in description", "size", false, "File size difference", true);
    row("SIZE in description", "SIZE", false, "File size difference", true);
    // Near misses: only letters fold.
    row("@ is not `", "@", false, "`", false);
    // These pairs lie 0x20 apart, just as upper and lower case letters do: [ is 0x5B and { is
    // 0x7B. Folding by that bit without a check for letters would match them.
    row("[ is not {", "[", false, "{", false);
    // The attempt at offset 0 fails on the third byte, and the match starts at offset 1, inside
    // the part already compared. A search that skipped past the partial match would miss it.
    row("partial prefix then match", "aab", false, "AAAB", true);
    row("longer than text", "abcd", false, "abc", false);
    row("equal to text", "/x/y", false, "/X/Y", true);
    // The empty pattern occurs everywhere, the empty text holds nothing else.
    row("empty pattern, text", "", false, "abc", true);
    row("empty pattern, empty text", "", true, "", true);
    row("empty text", "a", false, "", false);
    // Beyond the first 259 bytes.
    row("far into a long text", "needle", false, QByteArray(5000, 'x') + "NEEDLE", true);
    // Letters beyond ASCII, valid UTF-8.
    row("é finds É", "\xC3\xA9", false, "CAF\xC3\x89", true);
    row("É finds é", "\xC3\x89", false, "caf\xC3\xA9", true);
    row("case: é misses É", "\xC3\xA9", true, "\xC3\x89", false);
    row("case: é finds é", "\xC3\xA9", true, "caf\xC3\xA9!", true);
    // Both bytes differ between the two cases, CF 83 and CE A3, so changing only the last byte,
    // which is enough for é, does not fold this letter.
    row("Greek sigma", "\xCF\x83", false, "\xCE\xA3", true);
    row("Cyrillic", "\xD0\xB4\xD0\xBE\xD0\xBC", false, "\xD0\x94\xD0\x9E\xD0\x9C", true);
    row("ascii pattern in non-ascii text", "cafe", false, "\xC3\xA9 CAFE", true);
    row("é does not find e", "\xC3\xA9", false, "e", false);
    row("e does not find é", "e", false, "\xC3\xA9", false);
    // The kelvin sign takes three bytes and folds to the single byte k, so a match may be shorter
    // in bytes than the pattern. The next row has it the other way round.
    row("kelvin sign finds k", "\xE2\x84\xAA", false, "kilo", true);
    row("k finds kelvin sign", "K", false, "1 \xE2\x84\xAA", true);
    row("s finds long s", "s", false, "\xC5\xBF", true);
    // E2 84 A2 shares its first two bytes with the kelvin sign, E2 84 AA, so the third must be
    // compared too.
    row("k misses other E2 character", "k", false, "\xE2\x84\xA2", false);
    // One invalid byte anywhere turns off folding beyond ASCII for the whole text, even for the
    // well-formed character after it.
    row("invalid text: kelvin sign is not k", "k", false, "\xFF\xE2\x84\xAA", false);
    row("emoji, 4 bytes", "\xF0\x9F\x99\x82x", false, "a\xF0\x9F\x99\x82X", true);
    // Invalid UTF-8: a to z still fold, other bytes compare as they are.
    row("invalid text, ascii fold", "abc", false,
        "\xFF"
        "ABC",
        true);
    row("invalid text, byte match", "\xFF", false, "a\xFFz", true);
    // The literals are split because a hex escape takes in every hex digit that follows, and the
    // letter a would become part of it.
    row("invalid pattern, ascii fold",
        "\xFE"
        "a",
        false,
        "x\xFE"
        "A",
        true);
    row("invalid pattern misses other byte",
        "\xFE"
        "a",
        false,
        "x\xFF"
        "A",
        false);
    row("truncated sequence", "\xC3", false, "caf\xC3", true);
    // Without the FF this pair would match, as in the é and É row; with it, A9 and 89 are just
    // different bytes.
    row("invalid text keeps é bytes exact", "\xC3\xA9", false, "\xFF\xC3\x89", false);
    row("case: invalid bytes exact", "\xFF\xFE", true, "a\xFF\xFE", true);
    // A NUL byte is a byte like any other.
    row("embedded NUL", QByteArray("b\0c", 3), false, QByteArray("aB\0C", 4), true);
}

void TextMatcherTest::matches() {
    QFETCH(QByteArray, pattern);
    QFETCH(bool, matchCase);
    QFETCH(QByteArray, text);
    QFETCH(bool, expected);
    // The size is passed along because a view made from the pointer alone would end at the first
    // NUL.
    const CTextMatcher matcher(std::string_view(pattern.constData(), pattern.size()), matchCase);
    QCOMPARE(matcher.Matches(std::string_view(text.constData(), text.size())), expected);
}

void TextMatcherTest::everyPosition_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::newRow("ascii") << QByteArray("xyz") << QByteArray("XyZ") << false;
    QTest::newRow("ascii, case") << QByteArray("XyZ") << QByteArray("XyZ") << true;
    QTest::newRow("non-ascii") << QByteArray("\xC3\xA9t\xC3\xA9") << QByteArray("\xC3\x89T\xC3\x89")
                               << false;
}

void TextMatcherTest::everyPosition() {
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, needle);
    QFETCH(bool, matchCase);
    const CTextMatcher matcher(std::string_view(pattern.constData(), pattern.size()), matchCase);
    // The needle at every offset of a 20-byte filler, and the filler alone.
    for (int at = 0; at <= 20; ++at) {
        // The text keeps one length while the needle moves: at 0 it begins the text, at 20 it ends
        // it.
        const QByteArray text = QByteArray(at, '-') + needle + QByteArray(20 - at, '-');
        QVERIFY2(matcher.Matches(std::string_view(text.constData(), text.size())),
                 text.constData());
        // Cut short by one byte at either end, it must not match.
        const QByteArray head = text.left(at + needle.size() - 1);
        // With XyZ at offset 2, head is --Xy and tail is yZ with 18 dashes. The non-ASCII needle
        // is cut inside a character, so head ends in a lone C3 and tail begins with a lone 89,
        // which makes both invalid UTF-8.
        const QByteArray tail = text.mid(at + 1);
        QVERIFY(!matcher.Matches(std::string_view(head.constData(), head.size())));
        QVERIFY(!matcher.Matches(std::string_view(tail.constData(), tail.size())));
    }
    QVERIFY(!matcher.Matches(std::string(40, '-')));
}

void TextMatcherTest::validUtf8_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("abc") << true;
    QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << true;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x99\x82") << true;
    QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    // One above the highest code point: after F4 the second byte may go up to 8F only.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    // The payload bits give 2F, a slash, which must be written as one byte. The next row spends
    // three bytes on it.
    QTest::newRow("overlong /") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF") << false;
    // Decodes to U+D800, the first surrogate, which UTF-8 does not allow even though the byte
    // pattern is regular.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("truncated") << QByteArray("a\xE2\x84") << false;
    // 28 lacks the leading bits 10 of a continuation byte, so C3 is left without its second byte.
    QTest::newRow("bad continuation") << QByteArray("\xC3\x28") << false;
}

void TextMatcherTest::validUtf8() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QCOMPARE(CTextMatcher::IsValidUtf8(std::string_view(text.constData(), text.size())), valid);
}

BRINDLEMARK_OFFSCREEN_TEST_MAIN(TextMatcherTest)
#include "TextMatcherTest.moc"
