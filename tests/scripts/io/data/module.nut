// Loaded by loaders.nut: runs with the caller's `this` and returns a text.
return "module ran with this." + this.name + " and " + vargv.len() + " arguments"
