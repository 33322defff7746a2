// The report keeps at most 1023 characters of the text.
local text = ""
for (local i = 0; i < 110; i++)
    text += "0123456789"
throw text
