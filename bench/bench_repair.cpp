// Repair throughput against two baselines measured in the same run: the
// literal 28-pass reference, and a fresh copy of the same bytes, the least
// any routine returning a new string pays.

#include "CodePage.h"
#include "BenchSupport.h"
#include "RepairDoubleEncoding.h"
#include "support/ReferenceRepair.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Each timed loop adds the size of its result here. Reads and writes of a volatile must be kept,
// so the optimizer can't treat the results as unused and drop the calls that made them.
volatile std::size_t sink = 0;

constexpr std::size_t CorpusBytes = 64u << 20;
constexpr std::size_t Values = 100000;
constexpr std::size_t ValueBytes = 100;
// Short runs: the best of many evens out a noisy machine.
constexpr int ValueRuns = 15;

// Prose as people write it: accented letters in nearly every sentence, at
// their natural rate (about one letter in thirty).
const std::array<const char *, 30> Sentences{
    "El niño pidió una canción más antes de dormir, y su padre cantó en voz baja.",
    "Mañana iremos al mercado de la estación para comprar pan, queso y aceitunas.",
    "La última reunión de la comisión terminó tarde, sin ningún acuerdo sobre el presupuesto.",
    "¿Qué opinas de la exposición? ¡Me pareció fantástica!",
    "España tiene una tradición gastronómica rica y muy variada según la región.",
    "El señor Núñez explicó la situación con paciencia a todos los vecinos del barrio.",
    "Según el informe, la población de la ciudad creció un diez por ciento este año.",
    "Después de la lluvia, el camino hacia el río quedó cubierto de barro.",
    "Los estudiantes leyeron poesía durante la clase de literatura del miércoles.",
    "Ésta es la razón por la que nadie contestó el teléfono aquella noche.",
    "L'été dernier, nous avons passé deux semaines à la campagne chez ma grand-mère.",
    "Le garçon a reçu une lettre très gentille de son professeur de français.",
    "Où as-tu rangé les clés de la voiture? Je ne les trouve nulle part.",
    "La cérémonie a commencé à midi, après un long discours du maire.",
    "Il faut être prudent quand on traverse la rue près de l'école.",
    "Elle préfère le thé au café, surtout le matin avant de travailler.",
    "Les élèves ont visité le musée et ont découvert des tableaux célèbres.",
    "Ce château a été construit au quatorzième siècle par un seigneur puissant.",
    "Noël approche et les rues sont déjà décorées de lumières.",
    "Ça ne fait rien, nous reviendrons la semaine prochaine.",
    "A informação chegou tarde, mas a decisão já estava tomada pela direção.",
    "Você não precisa pagar agora; a conta pode esperar até o mês que vem.",
    "O coração da cidade é a praça, onde as crianças brincam à tarde.",
    "Minha avó fazia pão caseiro todas as manhãs, antes do nascer do sol.",
    "A educação pública é uma questão importante para o governo e para a população.",
    "Os Açores são ilhas de origem vulcânica no meio do oceano Atlântico.",
    "Ele está cansado, porque trabalhou até tarde durante três dias seguidos.",
    "A reunião foi adiada para sexta-feira por causa da greve dos transportes.",
    "Não há nada mais agradável do que um café com os amigos depois do almoço.",
    "O preço subiu para 20 € por pessoa, incluindo a água e o serviço."};

// The fixed seed makes every run with the same standard library measure the same text. The text is
// built a little too long and then cut to exactly `bytes`, so its last character may be cut in
// half.
std::string ordinaryText(std::size_t bytes)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, Sentences.size() - 1);
    std::string text;
    // The last sentence may run past `bytes` by its own length and a separator; the 256 spare
    // bytes hold that without a reallocation.
    text.reserve(bytes + 256);
    while (text.size() < bytes) {
        text += Sentences[pick(random)];
        text += (random() % 5 == 0) ? "\n" : " ";
    }
    text.resize(bytes);
    return text;
}

// UTF-8 bytes read as Windows-1252 (the server's latin1) and encoded as
// UTF-8 again: what a double-encoding column holds.
std::string doubleEncode(const std::string &text, std::size_t bytes)
{
    // Each byte of an accented letter is encoded as a character of its own: "ñ", the bytes C3 B1,
    // becomes "Ã±", the bytes C3 83 C2 B1.
    std::string out = kelmora::toUtf8(text, kelmora::CodePageWindows1252);
    // Doubling needs a text that isn't empty, as an empty one would never grow. main passes a text
    // that already has `bytes` bytes, so there only the cut below has work to do.
    while (out.size() < bytes)
        out += out;
    out.resize(bytes);
    return out;
}

// The three times are in seconds for the same bytes. A ratio is the other routine's time divided
// by the repair's, so higher is better: a copy of 0.01 s against a repair of 0.02 s gives 0.50x,
// which just meets a goal of 0.5.
bool report(const char *name, std::size_t bytes, double repair, double copy, double reference, double copyGoal)
{
    // Decimal megabytes: 64 MiB counts as 67.1 MB.
    const double mb = static_cast<double>(bytes) / 1e6;
    const double toCopy = copy / repair;
    const double toReference = reference / repair;
    // Both goals must hold. The one against the reference is 20x for every case; only the one
    // against the copy varies.
    const bool met = toCopy >= copyGoal && toReference >= 20.0;
    std::printf("%-28s repair %8.1f MB/s  copy %8.1f MB/s  reference %7.1f MB/s\n", name, mb / repair, mb / copy,
                mb / reference);
    std::printf("%-28s speed vs fresh copy %5.2fx (goal >= %.1fx)  vs reference %6.1fx (goal >= 20x)  %s\n", "",
                toCopy, copyGoal, toReference, met ? "met" : "NOT MET");
    return met;
}

bool benchCorpus(const char *name, const std::string &text, double copyGoal)
{
    const auto copy = [&] { sink = sink + std::string(text).size(); };
    const auto repair = [&] { sink = sink + RepairDoubleEncoding(text).size(); };
    const auto reference = [&] { sink = sink + ReferenceRepair(text).size(); };
    // Copy and repair are timed together so that both meet the same state of the machine. Their
    // order in this list sets the indexes below: 0 is the copy, 1 the repair.
    const auto times = bench::bestInTurns(5, {copy, repair});
    // One run is enough for the reference: it is far slower, and its goal is a coarse factor.
    const double referenceTime = bench::bestInTurns(1, {reference})[0];
    return report(name, text.size(), times[1], times[0], referenceTime, copyGoal);
}

// Times many short calls, where the fixed cost of a call weighs more than in one long text. The
// values are cut out beforehand, so that work isn't timed.
bool benchValues(const char *name, const std::string &text, double copyGoal)
{
    std::vector<std::string> values;
    values.reserve(Values);
    // The values start 791,900 bytes apart and wrap around: value 1 starts at 791,900, and value
    // 85 wraps to 202,736 in a 64 MiB text. The remainder stays below size - ValueBytes, so each
    // value has its full 100 bytes; the text must be longer than that. A value may start or end
    // inside a character.
    for (std::size_t i = 0; i < Values; ++i)
        values.push_back(text.substr((i * 7919 * ValueBytes) % (text.size() - ValueBytes), ValueBytes));
    const auto copy = [&] {
        for (const auto &v : values)
            sink = sink + std::string(v).size();
    };
    const auto repair = [&] {
        for (const auto &v : values)
            sink = sink + RepairDoubleEncoding(v).size();
    };
    const auto reference = [&] {
        for (const auto &v : values)
            sink = sink + ReferenceRepair(v).size();
    };
    const auto times = bench::bestInTurns(ValueRuns, {copy, repair});
    const double referenceTime = bench::bestInTurns(3, {reference})[0];
    return report(name, Values * ValueBytes, times[1], times[0], referenceTime, copyGoal);
}

} // namespace

int main()
{
    const std::string ordinary = ordinaryText(CorpusBytes);
    const std::string dense = doubleEncode(ordinary, CorpusBytes);
    bool met = true;
    // `&=` doesn't short-circuit, so a missed goal still lets the later cases run and print.
    met &= benchCorpus("(a) 64 MiB ordinary", ordinary, 0.5);
    // Dense text has repairs nearly everywhere, so its goals are lower: 0.1 lets the repair take
    // ten times as long as the copy.
    met &= benchCorpus("(b) 64 MiB double-encoded", dense, 0.1);
    met &= benchValues("(c) 100,000 x 100 B ordinary", ordinary, 0.5);
    met &= benchValues("(c) 100,000 x 100 B dense", dense, 0.2);
    std::printf("repair goals: %s\n", met ? "all met" : "NOT all met");
    // A missed goal makes the exit code 1, which a script can test.
    return met ? 0 : 1;
}
