return "17"
