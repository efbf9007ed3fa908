/*
 * Builds a large JSON body from fixed text and the turn index alone, so the same turn count gives
 * the same bytes on every run. longAnswer makes one completed turn per index, each holding a
 * single revision, bubble and Markdown part, with the text assembled by longMarkdown. jsonOf
 * carries the Qt strings into Boost.JSON as UTF-8. The functions share no state.
 */
#pragma once

// The turn list answer of a long conversation, as the service sends it: turns of about 4,000
// characters of mixed Markdown (headings, paragraphs, lists, code, quotes, tables), mostly English
// with Chinese in it, distinct per turn. 5,000 of them make an answer of about 25 MB.

#include <QByteArray>
#include <QString>
#include <boost/json.hpp>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace ovrel::bench {

// Cycles through the blocks until the text reaches the wanted length. Blocks are appended whole,
// so the result can overshoot by part of a block, but no code fence or table is cut off.
inline QString longMarkdown(int i, int characters = 4000)
{
    const QString blocks[] = {
        QStringLiteral("## Part %1: 故事的下一幕\n\n").arg(i),
        QStringLiteral(
            "The caravan reached the river at dusk, and the ferryman asked for twice the usual fare. "
            "她看了看天色，说今晚就在岸边扎营，明早再过河。Nobody argued; the horses were tired, "
            "the wind was rising, and the lanterns on the far bank had already gone out one by one. "
            "(turn %1)\n\n")
            .arg(i),
        QStringLiteral(
            "1. Check the **supplies**: water, rope, `lamp oil`\n2. 安排守夜的顺序\n   - first watch: "
            "Lin\n   - second watch: Aren\n3. Decide the route for tomorrow\n\n"),
        QStringLiteral(
            "```python\n# inventory for turn %1\ndef remaining(items, used):\n    return {k: items[k] - "
            "used.get(k, 0) for k in items}\n```\n\n")
            .arg(i),
        QStringLiteral("> 船夫低声说：河对岸最近不太平，夜里常有人影出没。\n> He would not say more.\n\n"),
        QStringLiteral(
            "| Item | Count | 备注 |\n|:--|--:|:--|\n| rope | 3 | 够用 |\n| lamp oil | %1 | 省着用 |\n\n")
            .arg(i % 17),
        QStringLiteral(
            "A longer paragraph follows, so the text wraps over many lines at the transcript's width: "
            "*the river was wide and slow*, its surface broken only by the ferry's rope and by the "
            "reeds that leaned with the current. 远处传来几声狗叫，随后一切又安静下来。 Aren counted "
            "the coins twice and put them back in the purse without a word.\n\n"),
    };
    QString text;
    // The slack exceeds the longest block, so the overshoot of the last append causes no
    // reallocation.
    text.reserve(characters + 600);
    // Turn 5 starts at block 2, the list, and wraps to the heading at k = 7. The size counts
    // UTF-16 units, so Chinese text makes the UTF-8 answer larger than this number.
    for (int k = i % 3; text.size() < characters; ++k)
        text += blocks[k % std::size(blocks)];
    return text;
}

inline boost::json::string jsonOf(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The string copies the bytes, so utf8 may be destroyed on return.
    return boost::json::string(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// The count must not be negative, because the cast for reserve would turn it into a huge size;
// zero gives an empty items array.
inline QByteArray longAnswer(int turns)
{
    boost::json::array items;
    items.reserve(std::size_t(turns));
    for (int i = 0; i < turns; ++i) {
        const QString id = QStringLiteral("turn-%1").arg(i);
        boost::json::object part{{"kind", "MARKDOWN"},
                                 {"id", jsonOf(id + QStringLiteral("-part"))},
                                 {"markdown", jsonOf(longMarkdown(i))}};
        boost::json::object bubble{{"index", 0}, {"parts", boost::json::array{part}}};
        boost::json::object revision{{"id", jsonOf(id + QStringLiteral("-rev"))},
                                     {"revision", 1},
                                     {"bubbles", boost::json::array{bubble}}};
        boost::json::object turn{{"id", jsonOf(id)},
                                 {"conversation_id", "conv-1"},
                                 {"branch_id", "branch-1"},
                                 {"role", i % 2 == 0 ? "USER" : "ASSISTANT"},
                                 {"ordinal", i + 1},
                                 {"status", "COMPLETED"},
                                 {"current_revision", revision},
                                 {"version", 1},
                                 {"created_at", "2026-01-01T00:00:00.000Z"}};
        // Odd indexes are assistant turns: i = 1 gets ordinal 2 and "run-turn-1". User turns lack
        // the key altogether instead of holding null.
        if (i % 2 == 1)
            turn["generation_run_id"] = jsonOf(QStringLiteral("run-") + id);
        items.push_back(std::move(turn));
    }
    boost::json::object body{{"items", std::move(items)}};
    const std::string text = boost::json::serialize(body);
    // Copies the serialized text, so the tree and both copies exist together for a moment.
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace ovrel::bench
