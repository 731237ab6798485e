#include "ClientCharsetTables.h"
#include "CodePage.h"
#include "Exception.h"
#include "PhpSerialized.h"
#include "RepairMojibake.h"

#include <nlohmann/json.hpp>

#include <QtTest>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(std::string)

namespace {

// UTF-8 bytes read as Windows-1252 the server's way and encoded again.
std::string asWindows1252(const std::string &text)
{
    return kelmora::toUtf8(text, kelmora::CodePageWindows1252);
}

// UTF-8 bytes read as ISO-8859-1 (0x80 to 0x9F as C1 controls) and encoded again.
std::string asLatin1(const std::string &text)
{
    return QString::fromLatin1(QByteArray::fromStdString(text)).toUtf8().toStdString();
}

// The no-break spaces turned into plain spaces, as text often loses them.
std::string withoutNoBreakSpaces(std::string text)
{
    for (std::size_t at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0", at))
        text.replace(at, 2, " ");
    return text;
}

std::string upper(const std::string &text)
{
    return QString::fromStdString(text).toUpper().toStdString();
}

QByteArray hex(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toHex(' ');
}

// Whether every code point is one a repair may give: well-formed UTF-8,
// assigned, and no control above ASCII, private-use character or surrogate.
bool isClean(const std::string &text)
{
    const QString decoded = QString::fromStdString(text);
    if (decoded.toStdString() != text)
        return false;
    for (const char32_t c : decoded.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Other_Surrogate:
            return false;
        case QChar::Other_Control:
            if (c >= 0x80)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// UTF-8 bytes sent by a client of `family` and stored by the server (the
// tables tst_ClientCharset checks against the server); nullopt where the
// server stores a byte as "?" and the text is lost.
std::optional<std::string> through(const std::string &text, std::string_view family)
{
    const auto &tables = kelmora::ClientCharsetTables;
    const auto table = std::ranges::find(tables, family, &kelmora::ClientCharsetTable::name);
    std::u32string read;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char32_t point = byte < 0x80 ? byte : table->high[byte - 0x80];
        if (point == 0)
            return std::nullopt;
        read += point;
    }
    return QString::fromUcs4(read.data(), static_cast<qsizetype>(read.size())).toStdString();
}

std::string mixedUp(const std::string &text, std::string_view family)
{
    const auto once = through(text, family);
    if (!once)
        throw std::logic_error("the server loses this text");
    return *once;
}

// A PHP-serialized string.
std::string phpString(const std::string &text)
{
    return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

struct Sentence {
    std::string language;
    std::string text;
};

std::vector<Sentence> corpus()
{
    std::ifstream in(KELMORA_SENTENCES);
    std::vector<Sentence> sentences;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos)
            continue;
        sentences.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return sentences;
}

} // namespace

class TestRepairMojibake : public QObject {
    Q_OBJECT

private slots:
    // First: it wants the routine's first calls.
    void sameResultsFromManyThreads();
    void repairs_data();
    void repairs();
    void leavesUnchanged_data();
    void leavesUnchanged();
    void corpusComesBack_data();
    void corpusComesBack();
    void correctCorpusUnchanged_data();
    void correctCorpusUnchanged();
    void randomTextStaysValidAndSettles();
    void familiesComeBack_data();
    void familiesComeBack();
    void familyHint();
    void verdictOnAWordStaysWithItsText();
    void preferredFamily_data();
    void preferredFamily();
    void capitalSmallPairs();
    void lostBytes_data();
    void lostBytes();
    void explained_data();
    void explained();
    void serialized_data();
    void serialized();
    void json_data();
    void json();
};

void TestRepairMojibake::repairs_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");
    const auto row = [](const char *name, const std::string &in, const std::string &out) {
        QTest::newRow(name) << in << out;
    };
    // Windows-1252 and ISO-8859-1 readings, in any script.
    row("Portuguese", "VocÃª nÃ£o", "Você não");
    row("Turkish", "PerÅŸembe", "Perşembe");
    row("Lithuanian", "JungtinÄ— KaralystÄ—", "Jungtinė Karalystė");
    row("Russian", "Ð¼Ð¸Ñ€", "мир");
    row("Chinese", "ä¸»é”®", "主键");
    row("apostrophe", "itâ€™s", "it’s");
    row("emoji", "ðŸ˜€", "😀");
    row("C1 controls of latin1", "\xC3\x83\xC2\x81" "frica", "África");
    row("ISO-8859-1 reading of the euro sign", "\xC3\xA2\xC2\x82\xC2\xAC 5", "€ 5");
    row("French", "Ã©tÃ© brÃ»lÃ©e", "été brûlée");
    row("capital in a capital word", "SÃƒO PAULO", "SÃO PAULO");
    row("inverted question mark", "Â¿quÃ© tal?", "¿qué tal?");
    row("degree sign", "25Â°C", "25°C");
    row("no-break space", "20Â\xC2\xA0€", "20\xC2\xA0€");
    // Any number of layers.
    row("twice", "ÃƒÂ©", "é");
    row("three times", asWindows1252(asWindows1252(asWindows1252("Perşembe"))), "Perşembe");
    row("twice, ISO-8859-1 then Windows-1252", asWindows1252(asLatin1("мир")), "мир");
    // Part by part.
    row("correct then mixed up", "café Ã©tÃ©", "café été");
    row("Cyrillic then mixed-up Cyrillic", "Привет, мир. " + asWindows1252("Как дела?"), "Привет, мир. Как дела?");
    row("layers differ by part", "é " + asWindows1252("ü") + " " + asWindows1252(asWindows1252("ñ")), "é ü ñ");
    // The no-break space lost to a plain space.
    row("à before a word", "voilÃ  le", "voilà le");
    row("à at the start", "Ã  la", "à la");
    row("à at the end", "voilÃ ", "voilà");
    row("Cyrillic Р", withoutNoBreakSpaces(asWindows1252("Россия")), "Россия");
    row("Devanagari ठ", withoutNoBreakSpaces(asWindows1252("ठीक")), "ठीक");
    row("Thai ภ", withoutNoBreakSpaces(asWindows1252("ภาษา")), "ภาษา");
    // A continuation byte read as the invisible soft hyphen (í is C3 AD).
    row("soft hyphen in í", "T\u00C3\u00ADtulo", "Título");
    row("soft hyphen in ậ", asWindows1252("Vật lý"), "Vật lý");
    // A column too short for the mixed-up form cuts it inside a sequence,
    // and a value cut from a longer text may start inside one: the whole
    // sequences come back, the cut one stays as it stands.
    const auto withoutLast = [](std::string s) {
        std::size_t at = s.size() - 1;
        while ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
            --at;
        return s.erase(at);
    };
    const auto withoutFirst = [](std::string s) {
        std::size_t length = 1;
        while ((static_cast<unsigned char>(s[length]) & 0xC0) == 0x80)
            ++length;
        return s.erase(0, length);
    };
    row("cut after a lead byte", withoutLast(asWindows1252("привет, дл")), "привет, д\u00D0");
    row("cut before a continuation byte", withoutFirst(asWindows1252("ких булок")), "\u00BAих булок");
    // A one-letter word alone, and "à" alone with its no-break space.
    row("Russian и alone", asWindows1252("и"), "и");
    row("Ukrainian і alone, cp1251", mixedUp("і", "cp1251"), "і");
    row("Greek Η alone", asWindows1252("Η"), "Η");
    row("Armenian է alone", mixedUp("է,", "latin5"), "է,");
    row("à alone", asWindows1252("à"), "à");
    // Families that read the same characters as different bytes: the
    // reading a language writes, then the commoner letters.
    row("latin2, not cp1250: ñ", mixedUp("niño", "latin2"), "niño");
    row("latin2, not cp1250: á", mixedUp("más", "latin2"), "más");
    row("latin2, not cp1250: ü", mixedUp("früh", "latin2"), "früh");
    row("latin7, not cp1257: small д", mixedUp("долго", "latin7"), "долго");
    row("latin7, not cp1257: á", mixedUp("átjan", "latin7"), "átjan");
    row("latin2, not cp1250: small ö", mixedUp("öffnet", "latin2"), "öffnet");
    row("Norwegian, not Faroese", mixedUp("på tur og før", "cp1250"), "på tur og før");
    // Another family's reading that only looks as plausible: macroman reads
    // "’" and "…" as lead bytes and "Ã" with what follows as a combining
    // mark ("caf̩" for "café"), which hides a cut sequence beside it
    // ("caf̩Ã" for "caféÃ") or a letter ("l̴ng" for "lång").
    row("’ before mixed-up letters", "C’est l’Ã©tÃ©", "C’est l’été");
    row("’ after mixed-up letters", "the cafÃ©’s menu", "the café’s menu");
    row("… after mixed-up letters", "PerchÃ©… non", "Perché… non");
    row("cut after a lead, beside a mark", "cafÃ© informaÃ§Ã", "café informaçÃ");
    row("cut after a lead, a mark on a letter", "lÃ¥ng promenad lÃ", "lång promenad lÃ");
    row("cut before a continuation byte, no other reading", "Ð´. MÃ¼ller", "д. Müller");
    // Mixed-up words beside correct ones of the same script, and mixed-up
    // words that are correct Ukrainian once read back.
    row("correct Ukrainian then mixed-up", "Рік тому " + mixedUp("мир", "cp1251"), "Рік тому мир");
    row("mixed-up then correct Ukrainian", mixedUp("мир", "cp1251") + " Сірий кіт", "мир Сірий кіт");
    row("Рік read back from latin1", asWindows1252("Рік тому"), "Рік тому");
    row("correct word after a mixed-up one", "РјРёСЂ Сім", "мир Сім");
    row("Рік through cp1251 then latin1", asWindows1252(mixedUp("Рік", "cp1251")), "Рік");
    row("one part kept before the other", mixedUp("MŪSŲ", "cp1257"), "MŪSŲ");
    row("a word in capitals mixed up", asWindows1252("CAFÉ X"), "CAFÉ X");
    // Letters side by side that no one language writes both of.
    row("latin2 ©", mixedUp("© 2024", "latin2"), "© 2024");
    row("latin2 µs", mixedUp("µs.", "latin2"), "µs.");
}

void TestRepairMojibake::repairs()
{
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    QCOMPARE(RepairMojibake(input), expected);
}

// Correct text; readings that decode to characters no repair may give; and
// text that is not well-formed UTF-8, which comes back byte for byte.
void TestRepairMojibake::leavesUnchanged_data()
{
    QTest::addColumn<std::string>("text");
    const auto row = [](const char *name, const std::string &text) { QTest::newRow(name) << text; };
    row("empty", "");
    row("ASCII", "plain text, 100% ASCII");
    row("upper case Ã", "SÃO PAULO");
    row("upper case Ã before a space", "IRMÃ E");
    row("upper case Ã at the end", "IRMÃ ");
    row("upper case Ã before two spaces", "IRMÃ  E");
    row("upper case Â", "CÂND");
    row("Friulian Â ending a capital word", "CJARIÂ LA");
    row("capital word ending in Ã and a no-break space", "IRMÃ\u00A0");
    row("capital before an em dash", "CAFÉ—");
    row("capital before an ellipsis", "OLÉ…");
    row("capital before a closing quote", "DÉJÀ”");
    row("capital in German quotes", "„SCHÖN“");
    row("capital before guillemet", "«\xC2\xA0" "CAFÉ\xC2\xA0»");
    row("capital before no-break space and mark", "CAFÉ\xC2\xA0!");
    row("symbols", "±5 °C, © 2024, ½");
    row("Catalan middle dot", "COL·LECCIÓ");
    row("letters of one alphabet side by side", "Győző, Ærø, Þórður, ŽĽŤ, người");
    row("multiplication sign", "3×4 m, 2×² and 2×½");
    row("Icelandic", "ÞAÐ ER GOTT");
    row("Swedish capital word and a trailing space", "PÅ ");
    row("lone capital and a trailing space", "Ó ");
    row("lone capital with a symbol", "„Ó©“ and ß€");
    row("German sharp s before a quote", "„Straß“");
    row("accents and punctuation", "é» à« ü… ö— ä‘ Ö‹");
    // A capital and a small letter of a Cyrillic alphabet that one family
    // reads as a sequence, in a word of plain letters, or two that make an
    // uncommon letter of their script.
    row("Ukrainian Рік", "Рік тому");
    row("Ukrainian Сірий кіт", "Сірий кіт");
    row("Ukrainian Тільки", "Тільки так");
    row("Ukrainian Ті at a sentence's start", "Ті люди");
    row("Ukrainian in capitals", "РІК ТОМУ, СІЛЬ");
    row("Serbian Уједначено", "Уједначено време");
    row("Russian Её beside words", "а Её нет");
    // A word in capitals with a sign after its last, accented capital.
    row("Å before a trade mark", "HÅ™ X");
    row("Í Š and É before a guillemet", "VYPÍŠE CELÉ»");
    row("Ā before a guillemet", "RĪGĀ» X");
    row("Ä before a trade mark in a sentence", "DIE BÄ™ AN DER ECKE");
    row("C1 control kept", "a\xC2\x85" "b");
    row("text with NUL", std::string("a\0é\0", 5));

    row("would give a C1 control", "xÂ\xC2\x85y");
    row("would give an unassigned code point", "xÍ¸y");
    row("would give a private-use character", "xî€€y");
    row("would give a noncharacter", "xï·\xC2\x90y");
    row("would give a surrogate", "xí €y");
    row("would give an overlong form", "xÀ©y");

    row("invalid: stray continuation byte", "VocÃª\x80 nÃ£o");
    row("invalid: truncated sequence", "VocÃª nÃ£o\xE2\x82");
    row("invalid: latin1 byte", "caf\xE9 Ã©tÃ©");
    row("invalid: overlong encoding", "Ã©\xC0\xAF");
    row("invalid: encoded surrogate", "Ã©\xED\xA0\x80");
}

void TestRepairMojibake::leavesUnchanged()
{
    QFETCH(std::string, text);
    QCOMPARE(hex(RepairMojibake(text)), hex(text));
}

void TestRepairMojibake::corpusComesBack_data()
{
    QTest::addColumn<std::string>("mixedUp");
    QTest::addColumn<std::string>("original");
    for (const Sentence &s : corpus()) {
        const std::string &t = s.text;
        const auto row = [&](const char *variant, const std::string &mixedUp) {
            QTest::addRow("%s %s: %s", s.language.c_str(), variant, t.substr(0, 24).c_str()) << mixedUp << t;
        };
        row("Windows-1252", asWindows1252(t));
        row("ISO-8859-1", asLatin1(t));
        row("twice", asWindows1252(asWindows1252(t)));
        row("three times", asWindows1252(asWindows1252(asWindows1252(t))));
        row("ISO-8859-1 then Windows-1252", asWindows1252(asLatin1(t)));
        const auto middle = t.find(' ', t.size() / 2);
        if (middle != std::string::npos)
            row("second half", t.substr(0, middle) + asWindows1252(t.substr(middle)));
        const std::string lost = withoutNoBreakSpaces(asWindows1252(t));
        if (lost != asWindows1252(t))
            row("no-break space lost", lost);
    }
    // Long text, where decisions on repeated words are remembered.
    std::string original;
    while (original.size() < 20000) {
        for (const Sentence &s : corpus())
            original += s.text + "\n";
    }
    QTest::newRow("long text, Windows-1252") << asWindows1252(original) << original;
    QTest::newRow("long text, twice") << asWindows1252(asWindows1252(original)) << original;
}

void TestRepairMojibake::corpusComesBack()
{
    QFETCH(std::string, mixedUp);
    QFETCH(std::string, original);
    QCOMPARE(QString::fromStdString(RepairMojibake(mixedUp)), QString::fromStdString(original));
}

void TestRepairMojibake::correctCorpusUnchanged_data()
{
    QTest::addColumn<std::string>("text");
    for (const Sentence &s : corpus()) {
        QTest::addRow("%s: %s", s.language.c_str(), s.text.substr(0, 24).c_str()) << s.text;
        QTest::addRow("%s upper case: %s", s.language.c_str(), s.text.substr(0, 24).c_str()) << upper(s.text);
    }
    std::string all;
    for (const Sentence &s : corpus())
        all += s.text + "\n" + upper(s.text) + "\n";
    QTest::newRow("all of it as one text") << all;
}

void TestRepairMojibake::correctCorpusUnchanged()
{
    QFETCH(std::string, text);
    QCOMPARE(RepairMojibake(text), text);
}

// Random well-formed text from pieces that look like mixed-up text and
// pieces that do not: the result is clean where the input was, and a second
// call changes nothing.
void TestRepairMojibake::randomTextStaysValidAndSettles()
{
    std::vector<std::string> pieces{"a", "Z", " ", "  ", ".", "\n", "é", "É", "Ã", "Â", "ä", "ð", "×", "°", "©", "€",
                                    "’", "—", "…", "\xC2\xA0", "\xC2\x81", "\xC2\x8D", "ª", "º", "Š", "œ", "Ÿ", "мир",
                                    "主", "😀", "ठ", "\xCC\x81"};
    for (const char *word : {"été", "Você", "Perşembe", "мир", "主键", "😀", "’", "ठीक", "à", "ñ"}) {
        pieces.push_back(asWindows1252(word));
        pieces.push_back(asWindows1252(asWindows1252(word)));
        pieces.push_back(asLatin1(word));
    }
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 16);
    std::uniform_int_distribution<int> longLength(0, 2000);
    for (int i = 0; i < 40000; ++i) {
        std::string text;
        // Every hundredth text long enough for remembered decisions.
        for (int n = i % 100 == 0 ? longLength(random) : length(random); n > 0; --n)
            text += pieces[pick(random)];
        const std::string once = RepairMojibake(text);
        const bool clean = isClean(text);
        if ((clean && !isClean(once)) || RepairMojibake(once) != once)
            QFAIL(qPrintable(QStringLiteral("input %1 gave %2, then %3")
                                 .arg(QString::fromLatin1(hex(text)), QString::fromLatin1(hex(once)),
                                      QString::fromLatin1(hex(RepairMojibake(once))))));
    }
}

// Threads that start together, making the process's first calls of the
// routine, give what one thread gives.
void TestRepairMojibake::sameResultsFromManyThreads()
{
    std::vector<std::string> inputs;
    for (const Sentence &s : corpus()) {
        inputs.push_back(asWindows1252(s.text));
        inputs.push_back(asWindows1252(asWindows1252(s.text)));
    }
    constexpr int Threads = 4;
    std::vector<std::vector<std::string>> results(Threads);
    {
        std::vector<std::jthread> threads;
        for (auto &result : results) {
            threads.emplace_back([&inputs, &result] {
                for (const auto &input : inputs)
                    result.push_back(RepairMojibake(input));
            });
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string expected = RepairMojibake(inputs[i]);
        for (const auto &result : results)
            QCOMPARE(result[i], expected);
    }
}

// Each sentence through each family, as the server stores it, once; through
// two families, one over the other; every one that the server stored whole
// comes back.
void TestRepairMojibake::familiesComeBack_data()
{
    QTest::addColumn<std::string>("mixedUp");
    QTest::addColumn<std::string>("original");
    for (const Sentence &s : corpus()) {
        for (const std::string_view family : MojibakeFamilies()) {
            if (const auto once = through(s.text, family))
                QTest::addRow("%s %s: %s", s.language.c_str(), family.data(), s.text.substr(0, 24).c_str())
                    << *once << s.text;
        }
        for (const auto &[inner, outer] : {std::pair{"latin1", "cp1251"}, {"cp1251", "latin1"}, {"cp1250", "latin1"}}) {
            const auto first = through(s.text, inner);
            if (const auto twice = first ? through(*first, outer) : std::nullopt)
                QTest::addRow("%s %s then %s: %s", s.language.c_str(), inner, outer, s.text.substr(0, 24).c_str())
                    << *twice << s.text;
        }
    }
}

void TestRepairMojibake::familiesComeBack()
{
    QFETCH(std::string, mixedUp);
    QFETCH(std::string, original);
    // Swedish "lång" through latin2 stands exactly as German-looking "lüng"
    // through cp1250, and "längs" beside it reads alike in both; the reading
    // of the language more is written in wins.
    QEXPECT_FAIL("sv latin2: Efter middagen gick vi e", "å through latin2 reads as ü through cp1250", Abort);
    QCOMPARE(QString::fromStdString(RepairMojibake(mixedUp)), QString::fromStdString(original));
}

// Every capital and small letter of each Cyrillic alphabet Kelmora meets,
// side by side at the start of a correct word, where one family or another
// reads many such pairs as a sequence: the word stays, in capitals too, and
// the word mixed up through each family that holds it comes back.
void TestRepairMojibake::capitalSmallPairs()
{
    const std::vector<std::pair<std::string, std::string>> alphabets{
        {"uk", "абвгґдеєжзиіїйклмнопрстуфхцчшщьюя"}, {"be", "абвгдеёжзійклмнопрстуўфхцчшыьэюя"},
        {"ru", "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"}, {"bg", "абвгдежзийклмнопрстуфхцчшщъьюя"},
        {"sr", "абвгдђежзијклљмнњопрстћуфхцчџш"},    {"mk", "абвгдѓежзѕијклљмнњопрстќуфхцчџш"},
        {"kk", "аәбвгғдеёжзийкқлмнңоөпрстуұүфхһцчшщъыіьэюя"},
        {"ky", "абвгдеёжзийклмнңоөпрстуүфхцчшщъыьэюя"},
        {"tg", "абвгғдеёжзиӣйкқлмнопрстуӯфхҳчҷшъэюя"},
        {"mn", "абвгдеёжзийклмноөпрстуүфхцчшщъыьэюя"},
    };
    for (const auto &[language, alphabet] : alphabets) {
        const QList<uint> letters = QString::fromStdString(alphabet).toUcs4();
        const auto text = [](std::initializer_list<uint> points) {
            const std::vector<char32_t> codes(points.begin(), points.end());
            return QString::fromUcs4(codes.data(), static_cast<qsizetype>(codes.size())).toStdString();
        };
        for (const uint capital : letters) {
            for (const uint small : letters) {
                const std::string word = text({QChar::toUpper(capital), small, letters[13], letters[0]});
                const std::string sentence = text({letters[13], letters[0], ' '}) + word;
                for (const std::string &correct : {sentence, sentence + " " + upper(word)}) {
                    if (RepairMojibake(correct) != correct)
                        QFAIL(qPrintable(QStringLiteral("%1: %2 became %3")
                                             .arg(QString::fromStdString(language), QString::fromStdString(correct),
                                                  QString::fromStdString(RepairMojibake(correct)))));
                }
                for (const std::string_view family : {"cp1251", "koi8r", "koi8u", "cp866"}) {
                    const auto stored = through(sentence, family);
                    if (stored && RepairMojibake(*stored) != sentence)
                        QFAIL(qPrintable(QStringLiteral("%1 through %2: %3 came back as %4")
                                             .arg(QString::fromStdString(language), QString(family.data()),
                                                  QString::fromStdString(sentence),
                                                  QString::fromStdString(RepairMojibake(*stored)))));
                }
            }
        }
    }
}

// UTF-8 sent through cp1251 loses 0x98, which the server stores as "?":
// what is left is repaired, and the value is said to have lost bytes where
// its family is known, undone in it or given.
void TestRepairMojibake::lostBytes_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("family");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<bool>("lost");
    const auto stored = [](const std::string &text) {
        std::string out;
        for (const char c : text) {
            const std::string byte(1, c);
            out += static_cast<unsigned char>(c) == 0x98 ? std::string("?") : mixedUp(byte, "cp1251");
        }
        return out;
    };
    const auto row = [](const char *name, const std::string &in, const std::string &family, const std::string &out,
                        bool lost) { QTest::newRow(name) << in << family << out << lost; };
    row("emoji beside mixed-up words", stored("Привет 😀"), "", "Привет рџ?Ђ", true);
    row("left quote", stored("‘мир’"), "", "вЂ?мир’", true);
    row("capital И inside a word", stored("Иван пришёл"), "", "Р?ван пришёл", true);
    row("alone, the family given", stored("😀"), "cp1251", stored("😀"), true);
    row("alone, no family to tell", stored("😀"), "", stored("😀"), false);
    row("a question after a capital", stored("мир") + " НЕТ?", "", "мир НЕТ?", false);
    row("a question in correct text", stored("мир") + " Что? Да.", "", "мир Что? Да.", false);
    row("nothing lost", stored("Привет, мир"), "", "Привет, мир", false);
    row("latin1 loses nothing", "cafÃ© Ã?", "", "café Ã?", false);
}

void TestRepairMojibake::lostBytes()
{
    QFETCH(std::string, input);
    QFETCH(std::string, family);
    QFETCH(std::string, expected);
    QFETCH(bool, lost);
    const MojibakeRepair repair = RepairMojibakeExplained(input, {family});
    QCOMPARE(QString::fromStdString(repair.text), QString::fromStdString(expected));
    QCOMPARE(repair.lostBytes, lost);
}

// A column's character set, given, keeps the repair to its family.
void TestRepairMojibake::familyHint()
{
    const std::string cyrillic = mixedUp("Привет, мир", "cp1251");
    QCOMPARE(RepairMojibake(cyrillic, {"cp1251"}), "Привет, мир");
    QCOMPARE(RepairMojibake(cyrillic, {"koi8r"}), cyrillic);
    QCOMPARE(RepairMojibake("VocÃª nÃ£o", {"cp1251"}), "VocÃª nÃ£o");
    QCOMPARE(RepairMojibake("VocÃª nÃ£o", {"latin1"}), "Você não");
    QVERIFY_THROWS_EXCEPTION(kelmora::EConvertError, RepairMojibake("x", {"utf8mb4"}));
}

// A part passed over for the word it stands in says nothing of the same
// characters in another text: the word looked past the characters around
// the part. Through latin7, "içeceÄ\u009Fiz" of a Turkish text mixed up
// through latin2 holds "Ă§" beside "Ä\u009F" and stays; the same "ceÄ\u009Fiz"
// in the next text is the whole word's mix-up and is repaired.
void TestRepairMojibake::verdictOnAWordStaysWithItsText()
{
    const MojibakeOptions latin7{"latin7"};
    const std::string sentence = mixedUp("Perşembe günü İstanbul’da buluşup güzel bir çay içeceğiz, söz mü?", "latin2");
    QCOMPARE(RepairMojibake(sentence, latin7), sentence);
    QCOMPARE(RepairMojibake("Yarın " + mixedUp("gideceğiz.", "latin2"), latin7), "Yarın gideceğiz.");
}

// A family preferred, as a column job prefers its column's family, decides
// a value two families repair alike; a value that only another family
// repairs is repaired through that one, and correct text stays.
void TestRepairMojibake::preferredFamily_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("prefer");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<QString>("how");
    const auto row = [](const char *name, const std::string &in, const char *prefer, const std::string &out,
                        const char *how) { QTest::newRow(name) << in << std::string(prefer) << out << QString::fromUtf8(how); };
    // Words that read as words through cp1250 and latin2 alike: alone, the
    // letters decide.
    row("på through cp1250, alone", mixedUp("på", "cp1250"), "", "pá", "latin2");
    row("på through cp1250, for cp1250", mixedUp("på", "cp1250"), "cp1250", "på", "cp1250");
    row("großes, alone", mixedUp("großes", "cp1250"), "", "groües", "latin2");
    row("großes, for cp1250", mixedUp("großes", "cp1250"), "cp1250", "großes", "cp1250");
    row("Þórður, for cp1250", mixedUp("Þórður", "cp1250"), "cp1250", "Þórður", "cp1250");
    row("że through latin2, alone", mixedUp("że", "latin2"), "", "şe", "cp1250");
    row("że through latin2, for latin2", mixedUp("że", "latin2"), "latin2", "że", "latin2");
    row("så through latin2, for latin2", mixedUp("så", "latin2"), "latin2", "så", "latin2");
    // What the text itself tells apart stays its own.
    row("cp1250 sentence, for latin2", mixedUp("Příliš žluťoučká kůže úpěla ďábelské ódy.", "cp1250"), "latin2",
        "Příliš žluťoučká kůže úpěla ďábelské ódy.", "cp1250");
    row("cp1251 only, for cp1250", mixedUp("Привет, мир", "cp1251"), "cp1250", "Привет, мир", "cp1251");
    row("latin1 only, for cp1250", "VocÃª nÃ£o", "cp1250", "Você não", "latin1");
    row("correct, for cp1250", "på großes", "cp1250", "på großes", "");
    row("JSON, for cp1250", R"({"w":")" + mixedUp("på", "cp1250") + R"("})", "cp1250", R"({"w":"på"})",
        "cp1250 in JSON");
}

void TestRepairMojibake::preferredFamily()
{
    QFETCH(std::string, input);
    QFETCH(std::string, prefer);
    QFETCH(std::string, expected);
    QFETCH(QString, how);
    const MojibakeRepair repair = RepairMojibakeExplained(input, {.family = {}, .prefer = prefer});
    QCOMPARE(repair.text, expected);
    QCOMPARE(QString::fromStdString(repair.how), how);
    QCOMPARE(RepairMojibake(input, {.family = {}, .prefer = prefer}), expected);
    QVERIFY_THROWS_EXCEPTION(kelmora::EConvertError, RepairMojibake(input, {.family = {}, .prefer = "utf8mb4"}));
}

void TestRepairMojibake::explained_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("container");
    const auto row = [](const char *name, const std::string &in, const std::string &out, const char *how,
                        MojibakeContainer container) {
        QTest::newRow(name) << in << out << QString::fromUtf8(how) << static_cast<int>(container);
    };
    row("correct", "Você não", "Você não", "", MojibakeContainer::Text);
    row("once", "VocÃª nÃ£o", "Você não", "latin1", MojibakeContainer::Text);
    row("twice", "ÃƒÂ©tÃƒÂ©", "été", "latin1 ×2", MojibakeContainer::Text);
    row("two families", mixedUp(mixedUp("Zażółć gęślą jaźń", "latin1"), "cp1251"), "Zażółć gęślą jaźń",
        "cp1251, latin1", MojibakeContainer::Text);
    row("Greek", mixedUp("Καλημέρα σας", "greek"), "Καλημέρα σας", "greek", MojibakeContainer::Text);
    row("serialized", "a:1:{i:0;" + phpString("CafÃ©") + "}", "a:1:{i:0;" + phpString("Café") + "}",
        "latin1 in serialized data", MojibakeContainer::Serialized);
    row("JSON", R"({"city":"Ð¼Ð¸Ñ€"})", R"({"city":"мир"})", "latin1 in JSON", MojibakeContainer::Json);
    // The key mixed up through cp1251 would repeat its neighbour: it stays,
    // and so does its family out of the account.
    const std::string key = mixedUp("мир", "cp1251");
    row("JSON, keys that would repeat kept", R"({")" + key + R"(":"CafÃ©","мир":1})",
        R"({")" + key + R"(":"Café","мир":1})", "latin1 in JSON", MojibakeContainer::Json);
}

void TestRepairMojibake::explained()
{
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    QFETCH(QString, how);
    QFETCH(int, container);
    const MojibakeRepair repair = RepairMojibakeExplained(input);
    QCOMPARE(repair.text, expected);
    QCOMPARE(repair.changed, input != expected);
    QCOMPARE(QString::fromStdString(repair.how), how);
    QCOMPARE(static_cast<int>(repair.container), container);
    QVERIFY(!repair.serializedNotRepaired);
    QCOMPARE(repair.families.empty(), !repair.changed);
}

void TestRepairMojibake::serialized_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<bool>("notRepaired");
    const auto row = [](const char *name, const std::string &in, const std::string &out, bool notRepaired) {
        QTest::newRow(name) << in << out << notRepaired;
    };
    // Keys, numbers, booleans, NULL, class names, C: payloads and references
    // stay byte for byte; strings get their repair and their new length.
    row("array", "a:4:{" + phpString("clÃ©") + phpString("CafÃ© Ã  Paris") + "i:7;d:-0.5;i:8;b:1;i:9;N;}",
        "a:4:{" + phpString("clÃ©") + phpString("Café à Paris") + "i:7;d:-0.5;i:8;b:1;i:9;N;}", false);
    row("object, custom payload and references",
        "a:3:{i:0;O:13:\"ÃƒÂ©Class\":2:{" + phpString("nom") + phpString("BrÃ»lÃ©e") + phpString("r")
            + "r:1;}i:1;C:11:\"ArrayObject\":10:{x:Ã©abcd}i:2;R:2;}",
        "a:3:{i:0;O:13:\"ÃƒÂ©Class\":2:{" + phpString("nom") + phpString("Brûlée") + phpString("r")
            + "r:1;}i:1;C:11:\"ArrayObject\":10:{x:Ã©abcd}i:2;R:2;}",
        false);
    row("serialized inside a string",
        "a:1:{s:4:\"meta\";" + phpString("a:1:{i:0;" + phpString("MÃ¼nchen") + "}") + "}",
        "a:1:{s:4:\"meta\";" + phpString("a:1:{i:0;" + phpString("München") + "}") + "}", false);
    // PHP's json_encode escapes what is not ASCII, hiding the mix-up.
    row("JSON inside a string", "a:1:{s:4:\"meta\";" + phpString(R"({"city":"M\u00c3\u00bcnchen"})") + "}",
        "a:1:{s:4:\"meta\";" + phpString(R"({"city":"M\u00fcnchen"})") + "}", false);
    row("Cyrillic in a string", "a:1:{i:0;" + phpString(mixedUp("Київ", "cp1251")) + "}",
        "a:1:{i:0;" + phpString("Київ") + "}", false);
    // Serialized first, mixed up as a whole after: the lengths are those of
    // the text before.
    row("mixed up after serializing", "a:2:{i:0;s:5:\"CafÃ©\";i:1;s:6:\"Ð¼Ð¸Ñ€\";}",
        "a:2:{i:0;s:5:\"Café\";i:1;s:6:\"мир\";}", false);
    row("a string alone", phpString("Ã©tÃ©"), phpString("été"), false);
    row("correct", "a:1:{i:0;" + phpString("Café") + "}", "a:1:{i:0;" + phpString("Café") + "}", false);
    // Neither length fits: left alone, and said so.
    row("parses neither way", "a:1:{i:0;s:40:\"CafÃ©\";}", "a:1:{i:0;s:40:\"CafÃ©\";}", true);
    row("broken, nothing to repair", "a:1:{i:0;s:40:\"Cafe\";}", "a:1:{i:0;s:40:\"Cafe\";}", false);
}

void TestRepairMojibake::serialized()
{
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    QFETCH(bool, notRepaired);
    const MojibakeRepair repair = RepairMojibakeExplained(input);
    QCOMPARE(repair.text, expected);
    QCOMPARE(repair.serializedNotRepaired, notRepaired);
    QCOMPARE(repair.changed, input != expected);
    QCOMPARE(repair.how == "serialized, not repaired", notRepaired);
    // What parsed before parses after.
    QVERIFY(!kelmora::PhpSerialized::parses(input) || kelmora::PhpSerialized::parses(repair.text));
}

void TestRepairMojibake::json_data()
{
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");
    const auto row = [](const char *name, const std::string &in, const std::string &out) {
        QTest::newRow(name) << in << out;
    };
    row("escaped, as PHP writes", R"({"name":"Nicol\u00c3\u00a1s","n":1})", R"({"name":"Nicol\u00e1s","n":1})");
    row("escaped in capitals", R"(["\u00C3\u00A9t\u00C3\u00A9"])", R"(["\u00E9t\u00E9"])");
    row("literal", R"({"name":"NicolÃ¡s"})", R"({"name":"Nicolás"})");
    row("emoji, escaped", R"({"e":"\u00f0\u0178\u02dc\u20ac!"})", R"({"e":"\ud83d\ude00!"})");
    row("Cyrillic, escaped", R"(["\u0420\u045f\u0421\u0402\u0420\u0451"])", R"(["\u041f\u0440\u0438"])");
    row("spacing, other escapes and numbers kept", "{ \"a\" : [ \"x\\/y\\n\", \"Ã©tÃ© \\\"q\\\"\" ],\n  \"n\": 1.50e+3 }",
        "{ \"a\" : [ \"x\\/y\\n\", \"été \\\"q\\\"\" ],\n  \"n\": 1.50e+3 }");
    row("correct", R"({"name":"Nicol\u00e1s"})", R"({"name":"Nicol\u00e1s"})");
    // A reader keeps one value of keys that repeat: keys a repair would make
    // equal stay as they stand; in separate objects they may be equal.
    row("keys that would repeat", R"({"CafÃ©":1,"Café":2})", R"({"CafÃ©":1,"Café":2})");
    row("keys that would repeat, values repaired", R"({"CafÃ©":"Ã©tÃ©","Caf\u00e9":2})",
        R"({"CafÃ©":"été","Caf\u00e9":2})");
    row("keys equal in separate objects", R"([{"CafÃ©":1},{"Café":2}])", R"([{"Café":1},{"Café":2}])");
    row("not JSON: plain text", R"({"name":NicolÃ¡s})", R"({"name":Nicolás})");
}

void TestRepairMojibake::json()
{
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    const std::string output = RepairMojibake(input);
    QCOMPARE(output, expected);
    QCOMPARE(nlohmann::json::accept(output), nlohmann::json::accept(input));
}

QTEST_APPLESS_MAIN(TestRepairMojibake)
#include "tst_RepairMojibake.moc"
