return "helper in the current directory";
