// A domain without a code reports code 0; a code that is not a number or
// bool is ignored the same way.
throw { message = "no code", domain = "my-domain", code = "seven" }
