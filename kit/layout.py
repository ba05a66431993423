"""Where the kit puts the sample projects: samples/<folder> -> below RMX/EXAMPLES."""

SAMPLES = {
    "c++": "VC",
    "c#": "C#",
    "vb.net": "VB/VB.NET",
    "vb6": "VB/VB6",
    "java": "Java",
    "delphi": "Delphi",
    "python": "Python",
}
