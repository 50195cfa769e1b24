/*
 * Builds the reply as one string, appending the bank's fields in the fixed order the reader relies
 * on. Each line starts with its newline, so the text has none at the end.
 */
#include "bank_reply.h"

#include "formats/number_text.h"

namespace tevlo
{

std::string encodeRuntimeBankReply (const char* outcomeName, const std::string& message,
                                    const StagedBank* bank)
{
    std::string text = outcomeName != nullptr ? outcomeName : "missing";
    text += '\n';
    text += message;
    if (bank == nullptr)
        return text;
    text += '\n' + bank->instrumentId + '\t' + bank->instrumentName + '\t' + bank->instrumentList;
    for (const StagedPositioning& p : bank->positionings)
        text += '\n' + p.id + '\t' + p.name + '\t' + p.list;
    for (const StagedPreset& p : bank->presets)
    {
        text += "\n\x01" + p.id + '\t' + p.name + '\t' + p.instrument + '\t';
        for (std::size_t i = 0; i < p.params.size (); ++i)
        {
            if (i != 0)
                text += '\x1F';
            char digits[kNumberTextCapacity];
            text += p.params[i].first;
            text += '=';
            // 17 significant digits are enough for a double to be read back as exactly the same
            // value.
            text.append (digits, formatSignificant (p.params[i].second, 17, digits));
        }
    }
    return text;
}

} // namespace tevlo
